/**
 * @file Backend.h
 * What a window system backend gives the component layer, and all it gives: a backend is one
 * folder (platform/vcl/<name>/) that defines detail::WidgetHandle, detail::TimerHandle,
 * detail::TrayHandle and detail::MenuHandle and implements the functions below, and nothing else
 * of vcl.h; its backend.cmake names its sources and libraries. platform/vcl/template/ is a
 * complete backend that does nothing: a new one starts as a copy of it, and is done when the
 * parity suite (tests/vcl/parity_test.cpp, with a helper of its own in tests/vcl/parity/) passes on
 * it. What the layer does with these functions is decided once, in platform/vcl/src:
 * when a value is applied (one the control has changes nothing, so a backend is called only for a
 * change), how a label sizes itself, where a form opens on a smaller screen, how small it may be
 * made, what closing does, which controls assistive technology is told of, the teardown after the
 * loop, where an exception goes. A backend decides none of that.
 *
 * Lengths are logical pixels, 96 to the inch; a backend scales them for its display. A form's
 * bounds are its outer ones on the screen, frame included; a control's are in its parent's client
 * area. Every function is called on the thread that runs the loop.
 *
 * What a backend tells the layer, from the window system, it tells through the layer's own entry
 * points, on the loop's thread: TForm::CloseRequested (the user closes a form, or the session
 * ends), detail::FormMoved (the user or the window system moved or resized one), detail::Guard
 * around TButton::Click (a click), detail::TimerFired (a timer's count ran out) and detail::ExtentChanged (a label's text
 * needs another size); for a tray icon and its menu, detail::TrayClicked, detail::MenuOpening and
 * detail::MenuItemChosen. An entry point may call back into the backend before it returns.
 *
 * The order of a control's life: Create; then SetParent, SetBounds and the rest, in any order and
 * as often as the control changes; SetParent(nullptr) once it is to go, after every control on it
 * has left it; then Destroy. A form is made hidden, shown by ShowForm, and has no parent.
 */
#pragma once

#include "Layout.h"

#include <vector>

namespace vcl::detail {

struct TRect {
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const TRect &) const = default;
};

enum class TWindowState { Normal, Minimized, Maximized };

/** For a backend: the user or the window system moved or resized the form's window to outer, in
 * that state. Tell every change the window system reports, those that follow from the backend's own
 * SetBounds and SetBorderIcons too, even from inside that call: the layer ignores what comes while
 * it places the form itself, so a backend needs no guard of its own. Only a normal window's bounds
 * become the form's own; for a window that comes back to normal the layer calls SetBounds with the
 * form's bounds, from inside this call. */
void FormMoved(TForm &form, const TRect &outer, TWindowState state);
/** For a backend: a timer's count ran out; the count goes on at the same interval. */
void TimerFired(TTimer &timer);
/** For a backend: the label's text needs another size than it has (its scale changed). */
void ExtentChanged(TLabel &label);

enum class TWidgetKind { Form, Label, Button, Image };

/** For a backend: the user clicked the tray icon (or activated it from the keyboard, or the
 * notification area's own way); twice: the second click of a double click, which follows one
 * call for the first. */
void TrayClicked(TTrayIcon &tray, bool twice);
/** For a backend: the menu is about to open; the layer may give it new items before this returns. */
void MenuOpening(TPopupMenu &menu);
/** For a backend: the user chose the item at index of those last given by SetMenuItems. */
void MenuItemChosen(TPopupMenu &menu, int index);

/** A popup menu's item as a backend shows it. */
struct TMenuEntry {
    String caption;       // & before the accelerator's letter, && for an & itself
    bool separator = false;
    bool checkable = false; // shown as a choice that is on or off, even while not checked
    bool checked = false;
    bool enabled = true;
    bool operator==(const TMenuEntry &) const = default;
};

} // namespace vcl::detail

namespace vcl::backend {

using detail::TRect;
using detail::TWidgetKind;
using detail::WidgetHandle;

// The application.

/** Starts the window system, once; later calls do nothing. Throws an Exception, or ends the
 * program with a line on standard error saying what the user must fix, when there is none. */
void Initialize();
/** Runs the message loop until QuitLoop: timers tick and the window system's events are handled. */
void RunLoop();
/** Makes RunLoop return once the current message is handled (it may be called from inside a
 * handler in the loop); outside RunLoop it does nothing, and the next RunLoop runs as usual. */
void QuitLoop();
/** Handles every message that is waiting (timers whose count ran out tick), and returns. */
void ProcessMessages();
/** The platform's modal error box: the message, under the title, with one button that dismisses
 * it; over owner, as its owned window, when owner is given (a shown form), else on its own. Returns
 * once the user dismissed it; until then the loop goes on under it: timers tick, windows are drawn,
 * and a handler's exception shows another box. */
void ShowMessageBox(const WidgetHandle *owner, const String &title, const String &message);
/** The name of the running program's file, without folder or extension. */
String ProgramName();

// Every control.

/** Makes the native part of a new control of that kind, for control, which outlives it (and may
 * still be under construction: use its address only). A form is a hidden window until ShowForm;
 * any other control is shown only once it has a parent. Null when the window system refuses. */
WidgetHandle *Create(TWidgetKind kind, TControl &control);
/** Releases what Create made; the control has no parent and nothing is on it any more. */
void Destroy(WidgetHandle *widget);
/** Puts a control (never a form) on a form or another control, on top of those already there
 * (drawn after them), or on nothing (then it is not shown). */
void SetParent(WidgetHandle &widget, WidgetHandle *parent);
/** Places a control in its parent's client area, or a form's window on the screen. A backend that
 * learns a window's frame only once it is shown keeps these outer bounds when it does (the client
 * area follows). A maximized or minimized form's window stays as it is, and takes these bounds
 * when it is normal again. */
void SetBounds(WidgetHandle &widget, const TRect &bounds);
/** Shows or hides a control on its parent (never a form: see ShowForm and HideForm); a control is
 * shown until this says otherwise. */
void SetVisible(WidgetHandle &widget, bool visible);
/** Enables a control, or greys it: a greyed label keeps its text, drawn in the platform's
 * disabled style, and is told to assistive technology as unavailable (its name says so too). */
void SetEnabled(WidgetHandle &widget, bool enabled);
/** A label's or a button's text, or a form's title. */
void SetText(WidgetHandle &widget, const String &text);
/** A control's font: its face, its character height (negative) or cell height (positive) in
 * logical pixels, and its colour. A form's font is its buttons'. */
void SetFont(WidgetHandle &widget, const TFont &font);

// Labels and pictures.

/** The width and height a label needs for the text it was last given, in its font: logical
 * pixels, rounded up, so that the box covers the text at any scale. The layer gives the label that
 * size, from its top-left corner, after each new text or font and after ExtentChanged. */
void TextExtent(const WidgetHandle &label, int &width, int &height);
/** The picture a picture control shows: unscaled (in logical pixels) from its top-left corner,
 * clipped to the control. */
void SetPicture(WidgetHandle &image, const TPicture &picture);

// What assistive technology is told.

/** A name: a label's and a picture's, given by the layer (a form's title and a button's text are
 * their names already). A label's name is the layer's own, in place of its drawn text, which it
 * never changes: what the line is for, its text as said, and, while it is greyed, that the text is
 * not current ("Sample rate, 192 kilohertz, not current"), since review by line or by object reads
 * the name alone; a backend tells it as it was given, never the drawn text, and a new one by the
 * platform's name-change event for that object. Neither changes what is drawn. */
void SetAccessibleName(WidgetHandle &widget, const String &name);
/** A description: for any control, what it is for; a new one by the platform's event for that. */
void SetAccessibleDescription(WidgetHandle &widget, const String &description);
/** The controls assistive technology is told of on the form, in this order, after the form's
 * reading (see SetReading), and no other: the layer lists each shown control on it, depth first in
 * the order each was put on its parent, but a label that shows no text, and calls again whenever
 * that list changes (before a listed control goes, too). A control that joins or leaves the list is
 * told as an object added to or removed from the form. */
void SetAccessibleChildren(WidgetHandle &form, const std::vector<WidgetHandle *> &controls);
/** The form's reading, what assistive technology reads out for it: an object without a visible
 * part that has the keyboard focus while the form is active, so that it is read when the form is
 * activated, and whose name is text. Each call is a new text (the layer calls on a change only),
 * which the backend has a screen reader say once, by the platform's event for that: the focused
 * object's name change where screen readers speak it, else the focus moving to an object of the new
 * name. */
void SetReading(WidgetHandle &form, const String &text);

// Forms.

/** A form's background colour. */
void SetColor(WidgetHandle &form, TColor color);
/** Which of the system menu (with the close box), minimize and maximize the form's frame offers;
 * the outer bounds stay, the client area is what the new frame leaves. */
void SetBorderIcons(WidgetHandle &form, TBorderIcons icons);
/** The size of the form's client area: what its outer bounds leave inside its frame. Before the
 * form is first shown, the frame is the one the window will have where the window system tells it
 * beforehand, else that of the system the layouts were designed on: 8 pixels at the sides and the
 * bottom, 31 at the top. */
void ClientSize(const WidgetHandle &form, int &width, int &height);
/** The smallest client area the user may size the form to (the layer gives the one the form was
 * first shown with, just before it shows it). */
void SetMinimumClientSize(WidgetHandle &form, int width, int height);
/** The area that windows may cover (without task bars and docks) of the screen a window at
 * outer would open on: the screen that holds its centre, else the primary one. */
TRect WorkAreaAt(const TRect &outer);
/** Shows the form's window, in front, at the bounds last set. */
void ShowForm(WidgetHandle &form);
/** Hides the form's window. */
void HideForm(WidgetHandle &form);
/** Minimizes the form's shown window. */
void MinimizeForm(WidgetHandle &form);

// The notification area: a tray icon and its popup menu.

/** Whether the desktop has a notification area to show a tray icon in now; starts the window
 * system first (as Initialize). */
bool TrayHostAvailable();
/** Makes a hidden tray icon for tray, which outlives it, without picture, hint or menu. */
detail::TrayHandle *CreateTray(TTrayIcon &tray);
/** Releases what CreateTray made; a shown icon leaves the notification area. */
void DestroyTray(detail::TrayHandle *tray);
/** The icon's picture, from icon's sizes (never empty): the backend gives the notification area
 * the size it asks for at its scale, scaled only where no size held fits. */
void SetTrayIcon(detail::TrayHandle &tray, const TIcon &icon);
/** The text shown when the pointer rests on the icon, one line or more; also what assistive
 * technology is told the icon is. */
void SetTrayHint(detail::TrayHandle &tray, const String &hint);
/** Puts the icon into the notification area, or takes it out. */
void SetTrayVisible(detail::TrayHandle &tray, bool visible);
/** The menu the icon opens, or none: on a right click, the keyboard's menu key, or however the
 * notification area opens an icon's menu (a host may show it itself, from the items). */
void SetTrayMenu(detail::TrayHandle &tray, detail::MenuHandle *menu);
/** Tells the user something once, now, in a notice of the desktop's own (a desktop notification,
 * a balloon or a toast), beside the icon where the platform puts it there: a title, a text and
 * its kind. Each call is a new notice; the layer never calls with an empty text. */
void ShowTrayNotice(detail::TrayHandle &tray, const String &title, const String &text, TBalloonFlags flags);

/** Makes an empty popup menu for menu, which outlives it. */
detail::MenuHandle *CreateMenu(TPopupMenu &menu);
/** Releases what CreateMenu made; the layer takes it off its tray icon first. */
void DestroyMenu(detail::MenuHandle *menu);
/** The menu's items in order, as they are now, replacing those given before: the layer calls
 * once an item was added, removed or changed, and never with the items it gave last. An item's
 * accelerator opens it from the keyboard while the menu is open. */
void SetMenuItems(detail::MenuHandle &menu, const std::vector<detail::TMenuEntry> &items);

// Timers.

/** Makes a stopped timer for timer, which outlives it. */
detail::TimerHandle *CreateTimer(TTimer &timer);
/** Releases what CreateTimer made (its count was stopped). */
void DestroyTimer(detail::TimerHandle *handle);
/** Starts a count of milliseconds (1 or more) from now, replacing any running one; at its end
 * the backend calls detail::TimerFired from the loop (RunLoop, ProcessMessages, or the error box's
 * own), and counts again. A handler may stop, start or destroy any timer, its own too. */
void StartTimer(detail::TimerHandle &handle, unsigned milliseconds);
/** Stops the count. */
void StopTimer(detail::TimerHandle &handle);
/** Milliseconds until the count ends, or -1 when none runs. */
int RemainingTime(const detail::TimerHandle &handle);

} // namespace vcl::backend
