// Qt-side pieces shared by the layer's sources; never included outside platform/vcl/src.
#pragma once

#include "vcl.h"

#include <QColor>
#include <QPalette>
#include <QPointer>
#include <QWidget>

#include <exception>
#include <utility>

class QTimer;

namespace vcl::detail {

struct WidgetHandle {
    explicit WidgetHandle(QWidget *w) : widget(w) {}
    ~WidgetHandle() { delete widget.data(); }
    // A QPointer, since a parent widget deletes its children before our controls let go of them.
    QPointer<QWidget> widget;
    bool visible = true;
};

/** Gives a widget the font's face, pixel height and colour (in the Active and Inactive groups only, so
 * that a disabled control keeps the style's greyed text). */
void ApplyFont(QWidget *widget, const TFont &font);

struct TimerHandle {
    QTimer *timer;
};

/** The palette group's colour of a TColor: RGB as given, system colours from the application palette. */
QColor ResolveColor(TColor color, QPalette::ColorGroup group);

/** Runs an event handler inside the message loop; an exception it raises goes to the exception box. */
template <class F> void Guard(F &&call)
{
    try {
        std::forward<F>(call)();
    } catch (...) {
        Application->HandleException(nullptr);
    }
}

class LayoutReader;

/** One property value of a layout file, with the line it came from. */
class LayoutValue {
public:
    enum class Kind { Integer, String, Identifier, Set };

    Kind kind = Kind::Integer;
    long long integer = 0;
    String text; ///< the string, or the identifier
    std::vector<String> items;
    int line = 0;
    const LayoutReader *reader = nullptr;

    int AsInteger(long long min, long long max) const;
    String AsString() const;
    bool AsBoolean() const;
    TColor AsColor() const;
    String AsIdentifier() const;
    const std::vector<String> &AsSet() const;
    TNotifyEvent AsNotifyEvent() const;
    TCloseEvent AsCloseEvent() const;
    [[noreturn]] void Fail(const String &why) const;
};

} // namespace vcl::detail
