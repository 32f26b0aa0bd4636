/*
 * Implements the Win32 side of controls: labels and images are drawn onto their form's window,
 * while buttons are child windows of it. Each control owns a WidgetHandle, which keeps logical
 * bounds, state and GDI objects and links to its parent and children. Attaching a handle gives it
 * the parent's scale and, for a button on a form with a window, creates the window. Changes to
 * drawn controls only invalidate an area of the form; PaintChildren later walks the tree and calls
 * each paint callback. Logical units become device pixels only where a rectangle is needed, and a
 * scale change runs down the tree through the rescale callbacks.
 */
#include "Internal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vcl {
namespace detail {

namespace {

// Used for both measuring and drawing a label, so that line breaks and tabs come out the same in
// both. DT_NOPREFIX shows an ampersand as it is.
const UINT kTextFormat = DT_LEFT | DT_TOP | DT_NOPREFIX | DT_EXPANDTABS | DT_NOCLIP;

} // namespace

WidgetHandle::WidgetHandle(Kind k) : kind(k), scale(SystemScale()) {}

// Children are not owned: they are cut loose and live on without a parent. A button's window
// handle is forgotten when its form goes, so that the button's own destructor does not act on a
// handle that the system may have given to another window.
WidgetHandle::~WidgetHandle()
{
    for (WidgetHandle *child : children) {
        child->parent = nullptr;
        // The window system destroys child windows with their parent.
        if (kind == Kind::Form && child->kind == Kind::Button)
            child->hwnd = nullptr;
    }
    if (parent != nullptr) {
        // Needs the parent link, through which the form's window and the area on it are found.
        Invalidate();
        std::erase(parent->children, this);
    }
    if (hwnd != nullptr && IsWindow(hwnd))
        DestroyWindow(hwnd);
    if (font != nullptr)
        DeleteObject(font);
    if (bitmap != nullptr)
        DeleteObject(bitmap);
}

// Finds the form that a control is drawn on and, in x and y, the device offset of the control's
// parent within it. Directly on a form the offset is 0, 0; inside a graphic control at left 10, at
// scale 1.5, x is 15. The result is null for a control with no parent, or whose chain of parents
// does not end at a form.
WidgetHandle *WidgetHandle::Host(int &x, int &y) const
{
    x = 0;
    y = 0;
    if (parent == nullptr)
        return nullptr;
    if (parent->kind == Kind::Form)
        return parent;
    if (parent->kind != Kind::Graphic)
        return nullptr;
    WidgetHandle *host = parent->Host(x, y);
    // Each level is rounded by itself, as PaintChildren does it, so the area invalidated is the
    // area painted.
    x += parent->ToDevice(parent->left);
    y += parent->ToDevice(parent->top);
    return host;
}

// At scale 1.5 a control with left 1 and width 1 runs from 2 to 3, and its neighbour at left 2
// starts at 3. Rounding the width by itself would give 2 and make them overlap.
RECT WidgetHandle::DeviceRect() const
{
    int x, y;
    Host(x, y);
    // Edges from logical edges, so that neighbours stay neighbours at any scale.
    return RECT{x + ToDevice(left), y + ToDevice(top), x + ToDevice(left + width), y + ToDevice(top + height)};
}

// A form repaints whole, any other control just its rectangle on the form. Without a form window
// there is nothing to do. The FALSE arguments ask for no erasing of the background before the
// paint.
void WidgetHandle::Invalidate() const
{
    if (kind == Kind::Form) {
        if (hwnd != nullptr)
            InvalidateRect(hwnd, nullptr, FALSE);
        return;
    }
    int x, y;
    const WidgetHandle *host = Host(x, y);
    if (host == nullptr || host->hwnd == nullptr)
        return;
    RECT rect = DeviceRect();
    // Disabled text is etched one pixel down and right of its box.
    InflateRect(&rect, 1, 1);
    InvalidateRect(host->hwnd, &rect, FALSE);
}

// Moves the control to another parent, or to none when newParent is null. The old area is
// invalidated while the old parent is still known, and the scale is taken over before the button's
// rectangle is computed from it.
void WidgetHandle::Attach(WidgetHandle *newParent)
{
    if (kind == Kind::Form || newParent == parent)
        return;
    if (parent != nullptr) {
        Invalidate();
        std::erase(parent->children, this);
    }
    parent = newParent;
    if (parent != nullptr) {
        // The order of the children is the drawing order: the last attached is painted on top.
        parent->children.push_back(this);
        // Made for the system's dpi until now; the form's window may be on a monitor of another.
        SetScale(parent->scale);
    }
    if (kind == Kind::Button) {
        int x, y;
        WidgetHandle *host = Host(x, y);
        const RECT rect = DeviceRect();
        // A button has a window only while its form has one. Text, visibility and enabled state
        // stay in the handle, from which a later Attach creates the window anew.
        if (host == nullptr || host->hwnd == nullptr) {
            if (hwnd != nullptr)
                DestroyWindow(hwnd);
            hwnd = nullptr;
        } else if (hwnd == nullptr) {
            const DWORD style = WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON | (visible ? WS_VISIBLE : 0) |
                                (enabled ? 0 : WS_DISABLED);
            hwnd = CreateWindowExA(0, "BUTTON", text.c_str(), style, rect.left, rect.top, rect.right - rect.left,
                                   rect.bottom - rect.top, host->hwnd, nullptr, Instance(), nullptr);
            if (hwnd != nullptr) {
                // Lets code that has only the window find its handle again.
                SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
                SendMessageA(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(host->font), FALSE);
            }
        } else {
            ::SetParent(hwnd, host->hwnd);
            // The rectangle is relative to the new form's client area, so the window must be
            // placed again after the change of parent.
            MoveWindow(hwnd, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
        }
    }
    Invalidate();
}

void WidgetHandle::SetScale(double value)
{
    // An equal value ends the walk for the children too, which got this scale from Attach or from
    // an earlier walk.
    if (value == scale)
        return;
    scale = value;
    // The form before what is on it: its buttons take the form's new font.
    if (rescale)
        rescale();
    for (WidgetHandle *child : children)
        child->SetScale(value);
}

// Halves round away from zero: at scale 1.5, 3 gives 5 and -3 gives -5.
int WidgetHandle::ToDevice(int logical) const
{
    return static_cast<int>(std::lround(logical * scale));
}

int WidgetHandle::ToLogical(int device) const
{
    return static_cast<int>(std::lround(device / scale));
}

// Rounds up, so that a size measured in device pixels still fits: 11 at scale 1.25 is 8.8 and
// gives 9. The small subtraction keeps a quotient that floating point puts just above a whole
// number from gaining a pixel.
int WidgetHandle::ToLogicalCeil(int device) const
{
    return static_cast<int>(std::ceil(device / scale - 1e-9));
}

// Draws the graphic children in order, each followed by its own children on top of it; x and y are
// the host's device origin. A hidden child hides its whole subtree, and buttons are skipped
// because the system paints them.
void PaintChildren(const WidgetHandle &host, HDC dc, int x, int y)
{
    for (const WidgetHandle *child : host.children) {
        if (child->kind != WidgetHandle::Kind::Graphic || !child->visible)
            continue;
        const RECT rect{x + child->ToDevice(child->left), y + child->ToDevice(child->top),
                        x + child->ToDevice(child->left + child->width),
                        y + child->ToDevice(child->top + child->height)};
        if (child->paint)
            child->paint(dc, rect);
        PaintChildren(*child, dc, rect.left, rect.top);
    }
}

// A high byte of FF marks a system colour, with its index in the low byte: 0xFF00000F asks for
// index 15. For other values the high byte is dropped and the rest is the colour itself.
COLORREF ResolveColor(TColor color)
{
    const auto value = static_cast<std::uint32_t>(color);
    if ((value & 0xFF000000u) == 0xFF000000u)
        return GetSysColor(static_cast<int>(value & 0xFFu));
    return static_cast<COLORREF>(value & 0x00FFFFFFu);
}

// The caller owns the font returned and must delete it. A Height of -11 at scale 1.5 becomes -17,
// since 16.5 is rounded away from zero before the sign is put back.
HFONT CreateFontFor(const TFont &font, double scale)
{
    LOGFONTA description{};
    // Negative: character height; positive: cell height, as LOGFONT has them.
    const int height = static_cast<int>(std::lround(std::abs(font.Height) * scale));
    description.lfHeight = font.Height < 0 ? -height : height;
    description.lfWeight = FW_NORMAL;
    description.lfCharSet = DEFAULT_CHARSET;
    description.lfOutPrecision = OUT_DEFAULT_PRECIS;
    description.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    description.lfQuality = DEFAULT_QUALITY;
    description.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
    const String name = font.Name;
    // The structure was zeroed and at most LF_FACESIZE - 1 characters are copied, so a long name
    // is cut off but still ends in a null.
    std::strncpy(description.lfFaceName, name.c_str(), LF_FACESIZE - 1);
    HFONT created = CreateFontIndirectA(&description);
    if (scale == 1.0)
        return created;
    // A raster face ("MS Sans Serif") comes in a few sizes made for 96 dpi: elsewhere its text would
    // not grow with the window. A scalable face of its family does, as text does in the Qt build.
    HDC screen = GetDC(nullptr);
    // The metrics describe the face the system actually chose, which need not be the one named.
    HGDIOBJ previous = SelectObject(screen, created);
    TEXTMETRICA metrics{};
    GetTextMetricsA(screen, &metrics);
    // A font must not be deleted while it is selected into a device context, so it is taken out
    // before the DeleteObject below.
    SelectObject(screen, previous);
    ReleaseDC(nullptr, screen);
    if ((metrics.tmPitchAndFamily & (TMPF_VECTOR | TMPF_TRUETYPE)) != 0)
        return created;
    DeleteObject(created);
    description.lfOutPrecision = OUT_TT_ONLY_PRECIS;
    // The upper four bits hold the family. With the face name emptied, the family guides the
    // system's choice among TrueType fonts.
    description.lfPitchAndFamily = static_cast<BYTE>((metrics.tmPitchAndFamily & 0xF0) | VARIABLE_PITCH);
    description.lfFaceName[0] = '\0';
    return CreateFontIndirectA(&description);
}

// Sets bits to the pixel memory, which belongs to the bitmap and goes with it. At 32 bits a row
// needs no padding, so pixel x, y is element y * width + x. The result is null on failure.
HBITMAP CreateTopDownBitmap(int width, int height, void **bits)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, bits, nullptr, 0);
}

} // namespace detail

TControl::TControl(TComponent *AOwner, std::unique_ptr<detail::WidgetHandle> widget)
    : TComponent(AOwner), widget_(std::move(widget))
{
}

TControl::~TControl() = default;

void TControl::GetBounds(int &left, int &top, int &width, int &height) const
{
    left = widget_->left;
    top = widget_->top;
    width = widget_->width;
    height = widget_->height;
}

// Invalidates twice: first the area the control leaves, then the one it takes. Negative sizes are
// stored as 0. Just a button's window is moved here.
void TControl::SetBounds(int left, int top, int width, int height)
{
    detail::WidgetHandle &handle = *widget_;
    handle.Invalidate();
    handle.left = left;
    handle.top = top;
    handle.width = std::max(0, width);
    handle.height = std::max(0, height);
    if (handle.hwnd != nullptr && handle.kind == detail::WidgetHandle::Kind::Button) {
        const RECT rect = handle.DeviceRect();
        MoveWindow(handle.hwnd, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
    }
    handle.Invalidate();
}

bool TControl::GetVisible() const
{
    return widget_->visible;
}

void TControl::SetVisible(bool value)
{
    widget_->visible = value;
    // A form is shown by Show, never by its property; a button is a window of its own.
    if (widget_->kind == detail::WidgetHandle::Kind::Button && widget_->hwnd != nullptr)
        ShowWindow(widget_->hwnd, value ? SW_SHOWNA : SW_HIDE);
    else if (widget_->kind == detail::WidgetHandle::Kind::Graphic)
        widget_->Invalidate();
}

bool TControl::GetEnabled() const
{
    return widget_->enabled;
}

// A control without a window is repainted, as its disabled look is drawn by its paint callback. A
// button not yet on a form keeps the value for Attach.
void TControl::SetEnabled(bool value)
{
    // The refresh greys its labels at every tick: as they are, nothing is to be redrawn.
    if (value == widget_->enabled)
        return;
    widget_->enabled = value;
    if (widget_->hwnd != nullptr)
        EnableWindow(widget_->hwnd, value ? TRUE : FALSE);
    else
        widget_->Invalidate();
}

void TControl::SetParent(TControl *value)
{
    parent_ = value;
    widget_->Attach(value != nullptr ? &value->Widget() : nullptr);
}

TLabel::TLabel(TComponent *AOwner)
    : TControl(AOwner, std::make_unique<detail::WidgetHandle>(detail::WidgetHandle::Kind::Graphic)),
      Font(new TFont), font_(Font)
{
    detail::EnsureInitialized();
    // Transparent: only the text is drawn, over whatever the window has painted beneath it.
    widget_->paint = [this](HDC dc, const RECT &rect) {
        // The device context is shared with the other controls being painted, so the previous font
        // is put back at the end.
        HGDIOBJ previous = SelectObject(dc, widget_->font);
        SetBkMode(dc, TRANSPARENT);
        RECT box = rect;
        const int length = caption_.Length();
        if (widget_->enabled) {
            SetTextColor(dc, detail::ResolveColor(Font->Color));
            DrawTextA(dc, caption_.c_str(), length, &box, detail::kTextFormat);
        } else {
            // The platform's disabled text, as DrawState's DSS_DISABLED etches it: a highlight one pixel
            // down and right, the shadow over it; the font's own colour plays no part.
            OffsetRect(&box, 1, 1);
            SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
            DrawTextA(dc, caption_.c_str(), length, &box, detail::kTextFormat);
            OffsetRect(&box, -1, -1);
            SetTextColor(dc, GetSysColor(COLOR_BTNSHADOW));
            DrawTextA(dc, caption_.c_str(), length, &box, detail::kTextFormat);
        }
        SelectObject(dc, previous);
    };
    // Set before the form's font is assigned below: on that path the label's first font comes from
    // this notification, as nothing else here calls FontChanged.
    Font->OnChange = [this] { FontChanged(); };
    widget_->rescale = [this] { FontChanged(); };
    if (auto *form = dynamic_cast<TForm *>(AOwner))
        Font->Assign(*form->Font);
    else
        FontChanged();
}

void TLabel::SetCaption(std::string_view value)
{
    // The text it shows already: the label has its size for it and nothing is to be redrawn.
    if (value == caption_)
        return;
    caption_.assign(value);
    AdjustSize();
}

// Runs for a new font and for a new scale alike. The handle owns the font, so the old one is
// deleted here, and the size is measured again with the new one.
void TLabel::FontChanged()
{
    if (widget_->font != nullptr)
        DeleteObject(widget_->font);
    widget_->font = detail::CreateFontFor(*Font, widget_->scale);
    AdjustSize();
}

void TLabel::AdjustSize()
{
    HDC dc = GetDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, widget_->font);
    TEXTMETRICA metrics{};
    GetTextMetricsA(dc, &metrics);
    int width = 0;
    // An empty caption keeps the height of one line, with width 0.
    int height = metrics.tmHeight;
    if (!caption_.empty()) {
        RECT box{0, 0, 0, 0};
        // DT_CALCRECT draws nothing and only sets the box. At scale 1.5 a text 100 pixels wide
        // gives a logical width of 67, which is 101 pixels on screen.
        DrawTextA(dc, caption_.c_str(), caption_.Length(), &box, detail::kTextFormat | DT_CALCRECT);
        width = box.right;
        height = std::max<int>(height, box.bottom);
    }
    SelectObject(dc, previous);
    ReleaseDC(nullptr, dc);
    // The box covers the text at any scale.
    SetBounds(widget_->left, widget_->top, widget_->ToLogicalCeil(width), widget_->ToLogicalCeil(height));
}

void TLabel::Loaded()
{
    // Replaces a width and height set earlier by the measured ones; left and top stay.
    AdjustSize();
}

TButton::TButton(TComponent *AOwner)
    : TControl(AOwner, std::make_unique<detail::WidgetHandle>(detail::WidgetHandle::Kind::Button))
{
    detail::EnsureInitialized();
    widget_->command = [this] { Click(); };
    // SetScale rescales the form before its children, so the font sent here is the form's new one.
    // The button only borrows it.
    widget_->rescale = [this] {
        if (widget_->hwnd == nullptr)
            return;
        int x, y;
        const detail::WidgetHandle *host = widget_->Host(x, y);
        const RECT rect = widget_->DeviceRect();
        MoveWindow(widget_->hwnd, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
        if (host != nullptr)
            SendMessageA(widget_->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(host->font), TRUE);
    };
}

void TButton::SetCaption(String value)
{
    caption_ = std::move(value);
    // Attach reads this text when it creates the window, so a caption set earlier is not lost.
    widget_->text = caption_;
    if (widget_->hwnd != nullptr)
        SetWindowTextA(widget_->hwnd, caption_.c_str());
}

TImage::TImage(TComponent *AOwner)
    : TControl(AOwner, std::make_unique<detail::WidgetHandle>(detail::WidgetHandle::Kind::Graphic)),
      Picture(new TPicture), picture_(Picture)
{
    detail::EnsureInitialized();
    Picture->OnChange = [this] {
        // The bitmap is a copy of the picture's pixels, rebuilt at each change. An empty picture
        // leaves it null, and the paint callback then draws nothing.
        if (widget_->bitmap != nullptr)
            DeleteObject(widget_->bitmap);
        widget_->bitmap = nullptr;
        const int width = Picture->Width();
        const int height = Picture->Height();
        if (width > 0 && height > 0) {
            void *bits = nullptr;
            widget_->bitmap = detail::CreateTopDownBitmap(width, height, &bits);
            // 0x00RRGGBB in memory order is the DIB's blue, green, red, unused.
            if (widget_->bitmap != nullptr) {
                auto *pixels = static_cast<std::uint32_t *>(bits);
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                        pixels[static_cast<std::size_t>(y) * width + x] = Picture->Pixel(x, y) & 0x00FFFFFFu;
            }
        }
        widget_->Invalidate();
    };
    // Unscaled from the top-left corner (in logical pixels), cut off at the control's edges.
    widget_->paint = [this](HDC dc, const RECT &rect) {
        if (widget_->bitmap == nullptr)
            return;
        // Saved so that the clipping set next ends with this control and does not cut off those
        // painted later.
        const int saved = SaveDC(dc);
        IntersectClipRect(dc, rect.left, rect.top, rect.right, rect.bottom);
        HDC source = CreateCompatibleDC(dc);
        HGDIOBJ previous = SelectObject(source, widget_->bitmap);
        const int width = Picture->Width();
        const int height = Picture->Height();
        if (widget_->scale == 1.0) {
            BitBlt(dc, rect.left, rect.top, width, height, source, 0, 0, SRCCOPY);
        } else {
            // Copies pixels without blending: at scale 1.5 a picture of 16 by 16 covers 24 by 24,
            // with some rows and columns repeated.
            SetStretchBltMode(dc, COLORONCOLOR);
            StretchBlt(dc, rect.left, rect.top, widget_->ToDevice(width), widget_->ToDevice(height), source, 0, 0,
                       width, height, SRCCOPY);
        }
        // The bitmap outlives this temporary context and must be out of it, or OnChange could not
        // delete it later.
        SelectObject(source, previous);
        DeleteDC(source);
        RestoreDC(dc, saved);
    };
}

} // namespace vcl
