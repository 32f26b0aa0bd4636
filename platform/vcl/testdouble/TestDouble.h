/**
 * @file TestDouble.h
 * The test double: a backend without a window system, for tests. Every control is a record of
 * what the layer asked of it, timers run on the steady clock inside the loop, the screens are what
 * a test says they are, and the test acts as the window system and as the user. It also notes
 * where the layer breaks the contract of Backend.h (ContractFaults), so that the layer's tests
 * see it. The neutral tests run on it without a display; it is no template for a real backend
 * (platform/vcl/template is).
 */
#pragma once

#include "vcl.h"

#include <functional>
#include <vector>

namespace vcl::testdouble {

struct TArea {
    int left = 0, top = 0, width = 0, height = 0;
};

/** The screens' work areas, the first the primary one; 1280 x 800 at 0, 0 until set, and again
 * when set to none. */
void SetScreens(std::vector<TArea> workAreas);

/** What the backend holds of a control, as the layer last set it. */
struct TRecord {
    TArea bounds;     // a form's outer bounds, or a control's in its parent
    TArea minClient;  // a form's least client area (left and top unused)
    String text;      // a label's or button's text, or a form's title
    int fontHeight = 0; // of the font last set, in pixels, without its sign
    bool visible = false;
    bool enabled = true;
    bool minimized = false;
    bool maximized = false;
    String accessibleName;        // a label's or a picture's, for assistive technology
    String accessibleDescription; // what the control is for, for assistive technology
    std::vector<const TControl *> told; // a form's controls that assistive technology is told of
    String reading;               // a form's, for assistive technology
    int readingChanges = 0;       // the name-change events the reading's object would send
    int calls = 0;        // the layer's calls that set something on the control
};
const TRecord &RecordOf(const TControl &control);

enum class TWindowState { Normal, Minimized, Maximized };

/** Acts as the window system (or the user through it) on a form's window: puts it at outer, in
 * that state, and tells the layer, as a backend does. */
void WindowSystemMoves(TForm &form, TArea outer, TWindowState state);

/** An error box the layer showed. */
struct TErrorBox {
    String title;
    String message;
    String owner; // the title of the form it was shown over; empty: none
};
/** Every error box shown so far, the first first. */
const std::vector<TErrorBox> &ErrorBoxes();
/** The user in front of the error box: asked over and over while a box is up, as the loop goes
 * on under it; true dismisses it. Without one, each box is dismissed at once. */
void SetErrorBoxUser(std::function<bool()> dismisses);

/** What the layer did that the contract of Backend.h rules out, in words, the first first. */
const std::vector<String> &ContractFaults();

/** A form's frame, as this backend's window system would draw it: 8 pixels at the sides and the
 * bottom, 31 at the top. */
constexpr int kFrameSide = 8, kFrameTop = 31;

/** What the backend holds of a tray icon and its menu, as the layer last set them, and the
 * notices it was asked to show. */
struct TTrayRecord {
    std::vector<TIcon::TSize> icon;
    String hint;
    bool visible = false;
    const TPopupMenu *menu = nullptr;
    struct TNotice {
        String title, text;
        TBalloonFlags flags;
    };
    std::vector<TNotice> notices;
    int calls = 0; // the layer's calls that set something on the icon
};
const TTrayRecord &RecordOf(const TTrayIcon &tray);

struct TMenuRecord {
    std::vector<String> captions; // "-" for a separator
    std::vector<bool> checkable;
    std::vector<bool> checked;
    std::vector<bool> enabled;
    int calls = 0;
};
const TMenuRecord &RecordOf(const TPopupMenu &menu);

/** Whether the desktop has a notification area, as TrayHostAvailable answers; true until set. */
void SetTrayHost(bool available);

/** Acts as the user on a tray icon: a click (twice: the second of a double click); the menu
 * opening, and an item of it chosen, by its index in what the backend holds. */
void UserClicksTray(TTrayIcon &tray, bool twice);
void UserOpensMenu(TTrayIcon &tray);
void UserChoosesItem(TTrayIcon &tray, int index);

/** A label's text in this backend's one font: 7 pixels a character, and the font's height plus a
 * quarter. */
constexpr int kCharacterWidth = 7;

} // namespace vcl::testdouble
