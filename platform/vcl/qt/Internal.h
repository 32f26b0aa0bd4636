// Qt-side pieces shared by the Qt backend's sources; never included outside platform/vcl/qt.
#pragma once

#include "Backend.h"

#include <QColor>
#include <QMargins>
#include <QPalette>
#include <QWidget>

class QTimer;

namespace vcl::detail {

struct WidgetHandle {
    WidgetHandle(QWidget *w, TWidgetKind k, TControl &c) : widget(w), kind(k), control(&c) {}
    // Nothing is on the widget any more, and it is on nothing (the layer's order of teardown).
    ~WidgetHandle() { delete widget; }
    WidgetHandle(const WidgetHandle &) = delete;
    WidgetHandle &operator=(const WidgetHandle &) = delete;

    QWidget *widget;
    TWidgetKind kind;
    TControl *control;
    bool visible = true; // as the layer set it: a control without a parent is hidden whatever it is
    bool hasParent = false;
    TRect outer;         // a form's outer bounds, as last set
    QMargins appliedFrame;
    TWindowState state = TWindowState::Normal; // a form's, as last seen
    bool restoring = false; // a form is being put back from maximized or minimized: its frame is stale
};

struct TimerHandle {
    QTimer *timer;
    TTimer *owner;
};

/** Gives a widget the font's face, pixel height and colour (in the Active and Inactive groups only, so
 * that a disabled control keeps the style's greyed text). */
void ApplyFont(QWidget *widget, const TFont &font);

/** Has Qt ask the backend first for what assistive technology is told of a widget: once, after the
 * application is made (Qt asks the factories installed last first). */
void InstallAccessibleFactory();

/** The light palette every form carries, with each role set, so that no desktop theme's palette shows
 * through: classic programs keep their button face and window text light and dark under a dark theme. */
const QPalette &LightPalette();

/** The palette group's colour of a TColor: RGB as given, system colours from LightPalette. */
QColor ResolveColor(TColor color, QPalette::ColorGroup group);

} // namespace vcl::detail
