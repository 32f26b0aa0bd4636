// Qt-side pieces shared by the Qt backend's sources; never included outside platform/vcl/qt.
#pragma once

#include "Layout.h"

#include <QColor>
#include <QPalette>
#include <QPointer>
#include <QWidget>


class QTimer;

namespace vcl::detail {

struct WidgetHandle {
    explicit WidgetHandle(QWidget *w) : widget(w) {}
    ~WidgetHandle() { delete widget.data(); }
    // A QPointer, since a parent widget deletes its children before our controls let go of them.
    QPointer<QWidget> widget;
    bool visible = true;
    bool enabled = true; // as the control last set it, whatever its parent is
};

/** Gives a widget the font's face, pixel height and colour (in the Active and Inactive groups only, so
 * that a disabled control keeps the style's greyed text). */
void ApplyFont(QWidget *widget, const TFont &font);

struct TimerHandle {
    QTimer *timer;
};

/** The light palette every form carries, with each role set, so that no desktop theme's palette shows
 * through: classic programs keep their button face and window text light and dark under a dark theme. */
const QPalette &LightPalette();

/** The palette group's colour of a TColor: RGB as given, system colours from LightPalette. */
QColor ResolveColor(TColor color, QPalette::ColorGroup group);

} // namespace vcl::detail
