// Win32-side pieces shared by the Win32 backend's sources; never included outside platform/vcl/win32.
#pragma once

#include "Backend.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <functional>
#include <vector>

namespace vcl::detail {

class FormAccessible;

/** A control as the window system sees it. Forms and buttons are windows; labels and pictures are
 * drawn by the window they sit in, so that their background is truly transparent. Bounds are in
 * logical pixels (96 per inch), relative to the parent's client area; a form's are its outer bounds
 * on the screen. */
struct WidgetHandle {
    enum class Kind { Form, Button, Graphic };
    WidgetHandle(Kind k, TWidgetKind what, TControl &c);
    ~WidgetHandle();
    WidgetHandle(const WidgetHandle &) = delete;
    WidgetHandle &operator=(const WidgetHandle &) = delete;

    Kind kind;
    TWidgetKind what;
    TControl *control; // outlives the handle
    HWND hwnd = nullptr;
    WidgetHandle *parent = nullptr;
    std::vector<WidgetHandle *> children; // in paint order
    int left = 0, top = 0, width = 0, height = 0;
    /** Device pixels per logical pixel: the dpi of the form's window over 96, which every control on
     * it shares; the system's until a control is placed on a form. */
    double scale;
    bool visible = true;
    bool enabled = true;
    /** A graphic control draws itself into its rectangle, in device pixels. */
    std::function<void(HDC dc, const RECT &rect)> paint;
    /** A button's click, from the window system. */
    std::function<void()> command;
    String text;           // a label's or button's text
    const TFont *fontSource = nullptr; // the control's font, made again at another scale
    HFONT font = nullptr;  // owned: a label's font, or the form's (for its buttons)
    COLORREF fontColor = 0;
    COLORREF color = 0;    // a form's background
    HBITMAP bitmap = nullptr; // owned: a picture's pixels
    int pictureWidth = 0, pictureHeight = 0;
    /** A form's least outer size, logical: the least client area it was given, in the frame it had then. */
    int minOuterWidth = 0, minOuterHeight = 0;
    String accessibleName;        // a label's or a picture's, for assistive technology
    String accessibleDescription; // what the control is for
    /** A form's controls that assistive technology is told of, in that order, as the layer listed them. */
    std::vector<const WidgetHandle *> told;
    String reading;               // a form's, the name of its reading's object
    /** A form's object for assistive technology: made at the first request, cut off from the form
     * when the form's window goes (see DisconnectAccessible). */
    FormAccessible *accessible = nullptr;

    /** The window this control is drawn in or is a child of, and the control's origin there (device pixels). */
    WidgetHandle *Host(int &x, int &y) const;
    /** The control's rectangle in its host's client area, device pixels. */
    RECT DeviceRect() const;
    /** Asks the host to draw the control's area again. */
    void Invalidate() const;
    void Attach(WidgetHandle *newParent);
    /** Takes a new scale, for this control and every control on it, and makes again what it made for
     * the old one (fonts, a label's size, a button's place). */
    void SetScale(double value);
    /** Makes the control's font for its scale. */
    void MakeFont();

    int ToDevice(int logical) const;
    /** The smallest logical length that covers `device` device pixels. */
    int ToLogicalCeil(int device) const;
    int ToLogical(int device) const;
};

/** Sets up the process once: the system's dpi and the window classes. The dpi awareness is the
 * program's manifest's to declare. */
void EnsureInitialized();

/** A logical length in device pixels at `scale`: the one rounding of every place and size the window
 * system is given, so that what the layer fits is what is shown. */
int ToDevice(int logical, double scale);

/** The system's dots per inch over 96: the scale of a control not yet on a form. */
double SystemScale();
/** The scale of a window: its monitor's dpi, where the system tells it, over 96. */
double ScaleOf(HWND hwnd);

COLORREF ResolveColor(TColor color);
/** A font of the face, character or cell height (times `scale`) of `font`. */
HFONT CreateFontFor(const TFont &font, double scale);

/** A 32-bit bitmap of width x height device pixels, rows top-down; bits gets its pixels,
 * 0x00RRGGBB each. Null when it cannot be made. */
HBITMAP CreateTopDownBitmap(int width, int height, void **bits);

/** Draws a host's graphic children (and theirs) over an already painted background. */
void PaintChildren(const WidgetHandle &host, HDC dc, int x, int y);

/** A form's answer to WM_GETOBJECT: its own object for its client area, or 0 for the default handling
 * (any other object, or when its object cannot be given). */
LRESULT AnswerGetObject(WidgetHandle &form, WPARAM flags, LPARAM objectId);
/** Cuts the form's object off from the form: it answers every later call that it is gone. */
void DisconnectAccessible(WidgetHandle &form);
/** Sends a WinEvent for the form's reading. */
void NotifyReading(const WidgetHandle &form, DWORD event);
/** Sends a WinEvent for a control that the form draws, while it is among the form's children. */
void NotifyAccessible(const WidgetHandle &control, DWORD event);
/** Tells that the form's children changed (one shown, hidden, or left out). */
void NotifyChildrenChanged(const WidgetHandle &form);

/** The instance the backend's windows belong to. */
HINSTANCE Instance();
extern const char kFormClass[];

} // namespace vcl::detail
