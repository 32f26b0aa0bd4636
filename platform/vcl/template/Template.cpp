// The template backend: every primitive of Backend.h, each doing nothing or answering the least, under
// the contract's sentence for it. A program built on it runs and shows nothing: its loop ends at once.
// A new backend starts as a copy of this folder; each function then does what its sentence says.
#include "Backend.h"

namespace vcl {
namespace detail {

// What the backend keeps of a control: its window system's object, what it was given that the
// window system cannot tell back.
struct WidgetHandle {};

// What the backend keeps of a timer: its window system's timer, the TTimer to tell of its ticks.
struct TimerHandle {};

// What the backend keeps of a tray icon and of a popup menu: the notification area's item, the
// menu, the component to tell of a click or a choice.
struct TrayHandle {};
struct MenuHandle {};

} // namespace detail

namespace backend {

// Starts the window system, once; later calls do nothing.
void Initialize() {}

// Runs the message loop until QuitLoop. No message ever comes: the loop has nothing to wait for.
void RunLoop() {}

// Makes RunLoop return once the current message is handled.
void QuitLoop() {}

// Handles every message that is waiting, and returns.
void ProcessMessages() {}

// The platform's modal error box, which returns once the user dismissed it: at once.
void ShowMessageBox(const WidgetHandle *, const String &, const String &) {}

// The name of the running program's file, without folder or extension.
String ProgramName()
{
    return String();
}

// Makes the native part of a new control of that kind, for control, which outlives it.
WidgetHandle *Create(TWidgetKind, TControl &)
{
    return new WidgetHandle;
}

// Releases what Create made; the control has no parent and nothing is on it any more.
void Destroy(WidgetHandle *widget)
{
    delete widget;
}

// Puts a control on a form or another control, on top of those already there, or on nothing.
void SetParent(WidgetHandle &, WidgetHandle *) {}

// Places a control in its parent's client area, or a form's window on the screen.
void SetBounds(WidgetHandle &, const TRect &) {}

// Shows or hides a control on its parent.
void SetVisible(WidgetHandle &, bool) {}

// Enables a control, or greys it.
void SetEnabled(WidgetHandle &, bool) {}

// A label's or a button's text, or a form's title.
void SetText(WidgetHandle &, const String &) {}

// A control's font: its face, its character or cell height in logical pixels, and its colour.
void SetFont(WidgetHandle &, const TFont &) {}

// The width and height a label needs for the text it was last given, in its font: none is drawn.
void TextExtent(const WidgetHandle &, int &width, int &height)
{
    width = 0;
    height = 0;
}

// The picture a picture control shows, unscaled from its top-left corner, clipped to the control.
void SetPicture(WidgetHandle &, const TPicture &) {}

// A label's or a picture's name for assistive technology, in place of its drawn text.
void SetAccessibleName(WidgetHandle &, const String &) {}

// A control's description for assistive technology: what it is for.
void SetAccessibleDescription(WidgetHandle &, const String &) {}

// The controls assistive technology is told of on the form, in this order, after its reading.
void SetAccessibleChildren(WidgetHandle &, const std::vector<WidgetHandle *> &) {}

// The form's reading: an object with the keyboard focus while the form is active, named with text.
void SetReading(WidgetHandle &, const String &) {}

// A form's background colour.
void SetColor(WidgetHandle &, TColor) {}

// Which of the system menu, minimize and maximize the form's frame offers.
void SetBorderIcons(WidgetHandle &, TBorderIcons) {}

// The size of the form's client area: what its outer bounds leave inside its frame. None here.
void ClientSize(const WidgetHandle &, int &width, int &height)
{
    width = 0;
    height = 0;
}

// The smallest client area the user may size the form to.
void SetMinimumClientSize(WidgetHandle &, int, int) {}

// The area windows may cover of the screen a window at outer would open on: all it needs here.
TRect WorkAreaAt(const TRect &outer)
{
    return outer;
}

// Shows the form's window, in front, at the bounds last set.
void ShowForm(WidgetHandle &) {}

// Hides the form's window.
void HideForm(WidgetHandle &) {}

// Minimizes the form's shown window.
void MinimizeForm(WidgetHandle &) {}

// Whether the desktop has a notification area to show a tray icon in now: none here.
bool TrayHostAvailable()
{
    return false;
}

// Makes a hidden tray icon for tray, which outlives it, without picture, hint or menu.
detail::TrayHandle *CreateTray(TTrayIcon &)
{
    return new detail::TrayHandle;
}

// Releases what CreateTray made; a shown icon leaves the notification area.
void DestroyTray(detail::TrayHandle *tray)
{
    delete tray;
}

// The icon's picture, from icon's sizes: the one the notification area asks for at its scale.
void SetTrayIcon(detail::TrayHandle &, const TIcon &) {}

// The text shown when the pointer rests on the icon; also what assistive technology is told it is.
void SetTrayHint(detail::TrayHandle &, const String &) {}

// Puts the icon into the notification area, or takes it out.
void SetTrayVisible(detail::TrayHandle &, bool) {}

// The menu the icon opens, or none.
void SetTrayMenu(detail::TrayHandle &, detail::MenuHandle *) {}

// Tells the user something once, now, in a notice of the desktop's own.
void ShowTrayNotice(detail::TrayHandle &, const String &, const String &, TBalloonFlags) {}

// Makes an empty popup menu for menu, which outlives it.
detail::MenuHandle *CreateMenu(TPopupMenu &)
{
    return new detail::MenuHandle;
}

// Releases what CreateMenu made.
void DestroyMenu(detail::MenuHandle *menu)
{
    delete menu;
}

// The menu's items in order, as they are now, replacing those given before.
void SetMenuItems(detail::MenuHandle &, const std::vector<detail::TMenuEntry> &) {}

// Makes a stopped timer for timer, which outlives it.
detail::TimerHandle *CreateTimer(TTimer &)
{
    return new detail::TimerHandle;
}

// Releases what CreateTimer made (its count was stopped).
void DestroyTimer(detail::TimerHandle *handle)
{
    delete handle;
}

// Starts a count of milliseconds from now, replacing any running one; at its end the backend calls
// detail::TimerFired from the loop, and counts again. This loop never runs a count out.
void StartTimer(detail::TimerHandle &, unsigned) {}

// Stops the count.
void StopTimer(detail::TimerHandle &) {}

// Milliseconds until the count ends, or -1 when none runs: none does here.
int RemainingTime(const detail::TimerHandle &)
{
    return -1;
}

} // namespace backend
} // namespace vcl
