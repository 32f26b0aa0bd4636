// The Win32 backend's windows and controls: a form and a button are windows; a label and a picture are
// drawn by the form they sit on, so that their background is truly transparent.
#include "Internal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vcl {
namespace detail {

const char kFormClass[] = "QeltForm";

namespace {

const UINT kTextFormat = DT_LEFT | DT_TOP | DT_NOPREFIX | DT_EXPANDTABS | DT_NOCLIP;

} // namespace

WidgetHandle::WidgetHandle(Kind k, TWidgetKind w, TControl &c) : kind(k), what(w), control(&c), scale(SystemScale()) {}

// Nothing is on it any more, and it is on nothing (the layer's order of teardown): a button's window
// went as it left its form.
WidgetHandle::~WidgetHandle()
{
    // Its object may outlive it, held by assistive technology: from now on it answers that the form is gone.
    if (kind == Kind::Form && hwnd != nullptr) {
        DisconnectAccessible(*this);
        // The messages of its going are no form's any more.
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
        DestroyWindow(hwnd);
    }
    if (font != nullptr)
        DeleteObject(font);
    if (bitmap != nullptr)
        DeleteObject(bitmap);
}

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
    x += parent->ToDevice(parent->left);
    y += parent->ToDevice(parent->top);
    return host;
}

RECT WidgetHandle::DeviceRect() const
{
    int x, y;
    Host(x, y);
    // Edges from logical edges, so that neighbours stay neighbours at any scale.
    return RECT{x + ToDevice(left), y + ToDevice(top), x + ToDevice(left + width), y + ToDevice(top + height)};
}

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
        parent->children.push_back(this);
        // Made for the system's dpi until now; the form's window may be on a monitor of another.
        SetScale(parent->scale);
    }
    if (kind == Kind::Button) {
        int x, y;
        WidgetHandle *host = Host(x, y);
        const RECT rect = DeviceRect();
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
                SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
                SendMessageA(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(host->font), FALSE);
            }
        } else {
            ::SetParent(hwnd, host->hwnd);
            MoveWindow(hwnd, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
        }
    }
    Invalidate();
}

int ToDevice(int logical, double scale)
{
    return static_cast<int>(std::lround(logical * scale));
}

int WidgetHandle::ToDevice(int logical) const
{
    return detail::ToDevice(logical, scale);
}

int WidgetHandle::ToLogical(int device) const
{
    return static_cast<int>(std::lround(device / scale));
}

int WidgetHandle::ToLogicalCeil(int device) const
{
    return static_cast<int>(std::ceil(device / scale - 1e-9));
}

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

COLORREF ResolveColor(TColor color)
{
    const auto value = static_cast<std::uint32_t>(color);
    if ((value & 0xFF000000u) == 0xFF000000u)
        return GetSysColor(static_cast<int>(value & 0xFFu));
    return static_cast<COLORREF>(value & 0x00FFFFFFu);
}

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
    std::strncpy(description.lfFaceName, name.c_str(), LF_FACESIZE - 1);
    HFONT created = CreateFontIndirectA(&description);
    if (scale == 1.0)
        return created;
    // A raster face ("MS Sans Serif") comes in a few sizes made for 96 dpi: elsewhere its text would
    // not grow with the window. A scalable face of its family does, as text does in the Qt build.
    HDC screen = GetDC(nullptr);
    HGDIOBJ previous = SelectObject(screen, created);
    TEXTMETRICA metrics{};
    GetTextMetricsA(screen, &metrics);
    SelectObject(screen, previous);
    ReleaseDC(nullptr, screen);
    if ((metrics.tmPitchAndFamily & (TMPF_VECTOR | TMPF_TRUETYPE)) != 0)
        return created;
    DeleteObject(created);
    description.lfOutPrecision = OUT_TT_ONLY_PRECIS;
    description.lfPitchAndFamily = static_cast<BYTE>((metrics.tmPitchAndFamily & 0xF0) | VARIABLE_PITCH);
    description.lfFaceName[0] = '\0';
    return CreateFontIndirectA(&description);
}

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

void WidgetHandle::MakeFont()
{
    if (fontSource == nullptr)
        return;
    if (font != nullptr)
        DeleteObject(font);
    font = CreateFontFor(*fontSource, scale);
    fontColor = ResolveColor(fontSource->Color);
    // A form's font is its buttons'.
    if (kind == Kind::Form)
        for (WidgetHandle *child : children)
            if (child->hwnd != nullptr)
                SendMessageA(child->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void WidgetHandle::SetScale(double value)
{
    if (value == scale)
        return;
    scale = value;
    // The form before what is on it: its buttons take the form's new font.
    MakeFont();
    if (what == TWidgetKind::Label)
        ExtentChanged(*static_cast<TLabel *>(control));
    if (kind == Kind::Button && hwnd != nullptr) {
        int x, y;
        const WidgetHandle *host = Host(x, y);
        const RECT rect = DeviceRect();
        MoveWindow(hwnd, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
        if (host != nullptr)
            SendMessageA(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(host->font), TRUE);
    }
    Invalidate();
    for (WidgetHandle *child : children)
        child->SetScale(value);
}

namespace {

// Transparent: only the text is drawn, over whatever the window has painted beneath it.
void PaintLabel(const WidgetHandle &label, HDC dc, const RECT &rect)
{
    HGDIOBJ previous = SelectObject(dc, label.font);
    SetBkMode(dc, TRANSPARENT);
    RECT box = rect;
    const int length = label.text.Length();
    if (label.enabled) {
        SetTextColor(dc, label.fontColor);
        DrawTextA(dc, label.text.c_str(), length, &box, kTextFormat);
    } else {
        // The platform's disabled text, as DrawState's DSS_DISABLED etches it: a highlight one pixel
        // down and right, the shadow over it; the font's own colour plays no part.
        OffsetRect(&box, 1, 1);
        SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
        DrawTextA(dc, label.text.c_str(), length, &box, kTextFormat);
        OffsetRect(&box, -1, -1);
        SetTextColor(dc, GetSysColor(COLOR_BTNSHADOW));
        DrawTextA(dc, label.text.c_str(), length, &box, kTextFormat);
    }
    SelectObject(dc, previous);
}

// Unscaled from the top-left corner (in logical pixels), cut off at the control's edges.
void PaintImage(const WidgetHandle &image, HDC dc, const RECT &rect)
{
    if (image.bitmap == nullptr)
        return;
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, rect.left, rect.top, rect.right, rect.bottom);
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ previous = SelectObject(source, image.bitmap);
    const int width = image.pictureWidth;
    const int height = image.pictureHeight;
    if (image.scale == 1.0) {
        BitBlt(dc, rect.left, rect.top, width, height, source, 0, 0, SRCCOPY);
    } else {
        SetStretchBltMode(dc, COLORONCOLOR);
        StretchBlt(dc, rect.left, rect.top, image.ToDevice(width), image.ToDevice(height), source, 0, 0, width,
                   height, SRCCOPY);
    }
    SelectObject(source, previous);
    DeleteDC(source);
    RestoreDC(dc, saved);
}

WidgetHandle *HandleOf(HWND hwnd)
{
    return reinterpret_cast<WidgetHandle *>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
}

// Double-buffered, so that a label changing its text once a second does not flicker.
void PaintForm(const WidgetHandle &handle, HDC dc)
{
    RECT client;
    GetClientRect(handle.hwnd, &client);
    if (client.right <= 0 || client.bottom <= 0)
        return;
    HDC buffer = CreateCompatibleDC(dc);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right, client.bottom);
    HGDIOBJ previous = SelectObject(buffer, bitmap);
    HBRUSH background = CreateSolidBrush(handle.color);
    FillRect(buffer, &client, background);
    DeleteObject(background);
    PaintChildren(handle, buffer, 0, 0);
    BitBlt(dc, 0, 0, client.right, client.bottom, buffer, 0, 0, SRCCOPY);
    SelectObject(buffer, previous);
    DeleteObject(bitmap);
    DeleteDC(buffer);
}

TWindowState StateOf(HWND hwnd)
{
    if (IsIconic(hwnd))
        return TWindowState::Minimized;
    if (IsZoomed(hwnd))
        return TWindowState::Maximized;
    return TWindowState::Normal;
}

DWORD StyleFor(TBorderIcons icons)
{
    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_THICKFRAME | WS_CLIPCHILDREN;
    if (icons.Contains(biSystemMenu))
        style |= WS_SYSMENU;
    if (icons.Contains(biMinimize))
        style |= WS_MINIMIZEBOX;
    if (icons.Contains(biMaximize))
        style |= WS_MAXIMIZEBOX;
    return style;
}

LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto *create = reinterpret_cast<CREATESTRUCTA *>(lParam);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    WidgetHandle *handle = HandleOf(hwnd);
    if (handle == nullptr || handle->control == nullptr)
        return DefWindowProcA(hwnd, message, wParam, lParam);
    auto &form = *static_cast<TForm *>(handle->control);
    switch (message) {
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(hwnd, &paint);
        PaintForm(*handle, dc);
        EndPaint(hwnd, &paint);
        return 0;
    }
    case WM_PRINTCLIENT:
        PaintForm(*handle, reinterpret_cast<HDC>(wParam));
        return 0;
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED && lParam != 0) {
            auto *control = reinterpret_cast<WidgetHandle *>(
                GetWindowLongPtrA(reinterpret_cast<HWND>(lParam), GWLP_USERDATA));
            if (control != nullptr && control->command)
                Guard(control->command);
            return 0;
        }
        break;
    case WM_CLOSE:
        form.CloseRequested();
        return 0;
    case WM_ENDSESSION:
        // The session ends, or an installer asks the program to close (ENDSESSION_CLOSEAPP, as the
        // Restart Manager does, the way to a program that shows no window): as the user's close.
        if (wParam)
            form.CloseRequested();
        return 0;
    case WM_GETOBJECT:
        if (const LRESULT object = AnswerGetObject(*handle, wParam, lParam); object != 0)
            return object;
        break;
    case WM_SETFOCUS:
        // The window system tells of the focus on the client area; the reading is what has it, and is
        // what is read out when the form is activated.
        NotifyReading(*handle, EVENT_OBJECT_FOCUS);
        break;
    case WM_DESTROY:
        DisconnectAccessible(*handle);
        break;
    case WM_WINDOWPOSCHANGED: {
        RECT outer;
        GetWindowRect(hwnd, &outer);
        FormMoved(form,
                  {handle->ToLogical(outer.left), handle->ToLogical(outer.top),
                   handle->ToLogical(outer.right - outer.left), handle->ToLogical(outer.bottom - outer.top)},
                  StateOf(hwnd));
        break;
    }
    case WM_GETMINMAXINFO: {
        auto *limits = reinterpret_cast<MINMAXINFO *>(lParam);
        // On a screen smaller than the window, the window system would cut it to the screen's size:
        // the bounds the layer gives stand.
        limits->ptMaxTrackSize.x = std::max<LONG>(limits->ptMaxTrackSize.x, handle->ToDevice(handle->width));
        limits->ptMaxTrackSize.y = std::max<LONG>(limits->ptMaxTrackSize.y, handle->ToDevice(handle->height));
        // The outer size around the least client area the layer gave (see SetMinimumClientSize).
        if (handle->minOuterWidth > 0 || handle->minOuterHeight > 0) {
            limits->ptMinTrackSize.x = handle->ToDevice(handle->minOuterWidth);
            limits->ptMinTrackSize.y = handle->ToDevice(handle->minOuterHeight);
        }
        return 0;
    }
    case WM_GETDPISCALEDSIZE: {
        // Asked before a WM_DPICHANGED: the outer size the layout gives at that dpi, the one the window
        // would open with there, rather than the client area scaled and the new frame added to it.
        const auto dpi = static_cast<UINT>(wParam);
        auto *size = reinterpret_cast<SIZE *>(lParam);
        if (dpi == 0 || size == nullptr)
            break;
        const double scale = dpi / double(USER_DEFAULT_SCREEN_DPI);
        size->cx = static_cast<LONG>(std::lround(handle->ToLogical(size->cx) * scale));
        size->cy = static_cast<LONG>(std::lround(handle->ToLogical(size->cy) * scale));
        return TRUE;
    }
    case WM_DPICHANGED: {
        // The window is now on a monitor of another dpi (or its monitor's dpi changed): fonts, logo and
        // every length are made again for it, as at a start at that dpi, and the window takes the
        // rectangle the system suggests. Its logical bounds follow from that rectangle.
        const UINT dpi = HIWORD(wParam);
        const auto *suggested = reinterpret_cast<const RECT *>(lParam);
        if (dpi == 0 || suggested == nullptr)
            break;
        handle->SetScale(dpi / double(USER_DEFAULT_SCREEN_DPI));
        SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Outer bounds as the layer gives them; the window system takes its frame (the metrics
// AdjustWindowRectEx reports for this style) out of them for the client area.
void ApplyGeometry(WidgetHandle &form)
{
    SetWindowPos(form.hwnd, nullptr, form.ToDevice(form.left), form.ToDevice(form.top), form.ToDevice(form.width),
                 form.ToDevice(form.height), SWP_NOZORDER | SWP_NOACTIVATE);
}

double &ScaleValue()
{
    static double scale = 0;
    return scale;
}

} // namespace

HINSTANCE Instance()
{
    return GetModuleHandleA(nullptr);
}

void EnsureInitialized()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // Logical pixels times the dpi, as the Qt build does with its device pixel ratio: the layer scales
    // every length itself. The program's manifest keeps the window system from stretching our bitmaps
    // (per-monitor aware, else system-aware). Wine 8 makes every process per-monitor aware whatever its
    // manifest says and refuses a change, so no call is needed there either.
    HDC screen = GetDC(nullptr);
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : USER_DEFAULT_SCREEN_DPI;
    if (screen != nullptr)
        ReleaseDC(nullptr, screen);
    ScaleValue() = dpi > 0 ? dpi / double(USER_DEFAULT_SCREEN_DPI) : 1.0;

    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = FormProc;
    windowClass.hInstance = Instance();
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // The executable's own icon, when it has one.
    windowClass.hIcon = LoadIconA(Instance(), "MAINICON");
    if (windowClass.hIcon == nullptr)
        windowClass.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
    windowClass.lpszClassName = kFormClass;
    RegisterClassExA(&windowClass);
}

double SystemScale()
{
    EnsureInitialized();
    return ScaleValue();
}

double ScaleOf(HWND hwnd)
{
    // Windows 10 1607 and later; looked up, so that the program still starts where it is missing.
    using GetDpiForWindowFunction = UINT(WINAPI *)(HWND);
    static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("user32.dll"), "GetDpiForWindow")));
    const UINT dpi = getDpiForWindow != nullptr ? getDpiForWindow(hwnd) : 0;
    return dpi > 0 ? dpi / double(USER_DEFAULT_SCREEN_DPI) : SystemScale();
}

} // namespace detail

namespace backend {

using detail::WidgetHandle;

WidgetHandle *Create(TWidgetKind kind, TControl &control)
{
    detail::EnsureInitialized();
    switch (kind) {
    case TWidgetKind::Form: {
        auto *handle = new WidgetHandle(WidgetHandle::Kind::Form, kind, control);
        handle->visible = false;
        // The window's messages while it is made go to the default handling: the form is still being
        // made too.
        handle->control = nullptr;
        handle->hwnd = CreateWindowExA(0, detail::kFormClass, "", detail::StyleFor(TBorderIcons()), 0, 0, 0, 0,
                                       nullptr, nullptr, detail::Instance(), handle);
        handle->control = &control;
        if (handle->hwnd == nullptr) {
            delete handle;
            return nullptr;
        }
        // The dpi of the monitor the window was made on; WM_DPICHANGED tells of another.
        handle->scale = detail::ScaleOf(handle->hwnd);
        return handle;
    }
    case TWidgetKind::Button: {
        auto *handle = new WidgetHandle(WidgetHandle::Kind::Button, kind, control);
        // A TButton once it is clicked; while this runs it is still being made.
        TControl *button = &control;
        handle->command = [button] { static_cast<TButton *>(button)->Click(); };
        return handle;
    }
    case TWidgetKind::Label: {
        auto *handle = new WidgetHandle(WidgetHandle::Kind::Graphic, kind, control);
        handle->paint = [handle](HDC dc, const RECT &rect) { detail::PaintLabel(*handle, dc, rect); };
        return handle;
    }
    case TWidgetKind::Image: {
        auto *handle = new WidgetHandle(WidgetHandle::Kind::Graphic, kind, control);
        handle->paint = [handle](HDC dc, const RECT &rect) { detail::PaintImage(*handle, dc, rect); };
        return handle;
    }
    }
    return nullptr;
}

void Destroy(WidgetHandle *widget)
{
    delete widget;
}

void SetParent(WidgetHandle &widget, WidgetHandle *parent)
{
    widget.Attach(parent);
}

void SetBounds(WidgetHandle &handle, const TRect &bounds)
{
    if (handle.kind != WidgetHandle::Kind::Form)
        handle.Invalidate();
    handle.left = bounds.left;
    handle.top = bounds.top;
    handle.width = bounds.width;
    handle.height = bounds.height;
    if (handle.kind == WidgetHandle::Kind::Form) {
        detail::ApplyGeometry(handle);
        return;
    }
    if (handle.hwnd != nullptr && handle.kind == WidgetHandle::Kind::Button) {
        const RECT rect = handle.DeviceRect();
        MoveWindow(handle.hwnd, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
    }
    handle.Invalidate();
}

void SetVisible(WidgetHandle &widget, bool visible)
{
    widget.visible = visible;
    // A button is a window of its own; a graphic control is drawn by its form.
    if (widget.kind == WidgetHandle::Kind::Button && widget.hwnd != nullptr)
        ShowWindow(widget.hwnd, visible ? SW_SHOWNA : SW_HIDE);
    else if (widget.kind == WidgetHandle::Kind::Graphic)
        widget.Invalidate();
}

void SetEnabled(WidgetHandle &widget, bool enabled)
{
    widget.enabled = enabled;
    // A control with a window of its own greys itself; a graphic control is drawn by its form.
    if (widget.hwnd != nullptr)
        EnableWindow(widget.hwnd, enabled ? TRUE : FALSE);
    else
        widget.Invalidate();
    if (widget.kind == WidgetHandle::Kind::Graphic)
        detail::NotifyAccessible(widget, EVENT_OBJECT_STATECHANGE);
}

void SetText(WidgetHandle &widget, const String &text)
{
    widget.text = text;
    if (widget.hwnd != nullptr) {
        SetWindowTextA(widget.hwnd, text.c_str());
        return;
    }
    // A label's text is drawn only: what assistive technology is told of it is the name the layer
    // gives (SetAccessibleName).
    widget.Invalidate();
}

void SetFont(WidgetHandle &widget, const TFont &font)
{
    widget.fontSource = &font;
    widget.MakeFont();
    widget.Invalidate();
}

void TextExtent(const WidgetHandle &label, int &width, int &height)
{
    HDC dc = GetDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, label.font);
    TEXTMETRICA metrics{};
    GetTextMetricsA(dc, &metrics);
    int deviceWidth = 0;
    int deviceHeight = metrics.tmHeight;
    if (!label.text.empty()) {
        RECT box{0, 0, 0, 0};
        DrawTextA(dc, label.text.c_str(), label.text.Length(), &box, detail::kTextFormat | DT_CALCRECT);
        deviceWidth = box.right;
        deviceHeight = std::max<int>(deviceHeight, box.bottom);
    }
    SelectObject(dc, previous);
    ReleaseDC(nullptr, dc);
    width = label.ToLogicalCeil(deviceWidth);
    height = label.ToLogicalCeil(deviceHeight);
}

void SetPicture(WidgetHandle &image, const TPicture &picture)
{
    if (image.bitmap != nullptr)
        DeleteObject(image.bitmap);
    image.bitmap = nullptr;
    image.pictureWidth = picture.Width();
    image.pictureHeight = picture.Height();
    const int width = picture.Width();
    const int height = picture.Height();
    if (width > 0 && height > 0) {
        void *bits = nullptr;
        image.bitmap = detail::CreateTopDownBitmap(width, height, &bits);
        // 0x00RRGGBB in memory order is the DIB's blue, green, red, unused.
        if (image.bitmap != nullptr) {
            auto *pixels = static_cast<std::uint32_t *>(bits);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    pixels[static_cast<std::size_t>(y) * width + x] = picture.Pixel(x, y) & 0x00FFFFFFu;
        }
    }
    image.Invalidate();
}

void SetAccessibleName(WidgetHandle &widget, const String &name)
{
    widget.accessibleName = name;
    // A label that shows no text is about to leave the form's children (SetAccessibleChildren comes
    // after): told now, its child id would be the next one's by the time a screen reader asks.
    if (widget.what == TWidgetKind::Label && widget.text.find_first_not_of(' ') == String::npos)
        return;
    if (widget.kind == WidgetHandle::Kind::Graphic)
        detail::NotifyAccessible(widget, EVENT_OBJECT_NAMECHANGE);
}

void SetAccessibleDescription(WidgetHandle &widget, const String &description)
{
    widget.accessibleDescription = description;
    if (widget.kind == WidgetHandle::Kind::Graphic)
        detail::NotifyAccessible(widget, EVENT_OBJECT_DESCRIPTIONCHANGE);
}

void SetAccessibleChildren(WidgetHandle &form, const std::vector<WidgetHandle *> &controls)
{
    form.told.assign(controls.begin(), controls.end());
    detail::NotifyChildrenChanged(form);
}

void SetReading(WidgetHandle &form, const String &text)
{
    form.reading = text;
    detail::NotifyReading(form, EVENT_OBJECT_NAMECHANGE);
    // The reading is a live region (see AnswerGetObject): UI Automation clients say it from this.
    detail::NotifyReading(form, EVENT_OBJECT_LIVEREGIONCHANGED);
}

void SetColor(WidgetHandle &form, TColor color)
{
    form.color = detail::ResolveColor(color);
    form.Invalidate();
}

void SetBorderIcons(WidgetHandle &form, TBorderIcons icons)
{
    HWND hwnd = form.hwnd;
    const LONG_PTR kept = GetWindowLongPtrA(hwnd, GWL_STYLE) & (WS_VISIBLE | WS_DISABLED | WS_MINIMIZE);
    SetWindowLongPtrA(hwnd, GWL_STYLE, static_cast<LONG_PTR>(detail::StyleFor(icons)) | kept);
    // The outer size stays; the window system works out the client area for the new frame.
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void ClientSize(const WidgetHandle &form, int &width, int &height)
{
    RECT client;
    GetClientRect(form.hwnd, &client);
    width = form.ToLogical(client.right);
    height = form.ToLogical(client.bottom);
}

void SetMinimumClientSize(WidgetHandle &form, int width, int height)
{
    // Kept as the outer size around that area, in logical pixels: in device pixels that is the size the
    // window opened with, at this dpi and at any it is moved to. The client area itself would come back
    // from logical pixels a device pixel larger than it was, and at another dpi the frame takes another
    // share of the outer size: either would make the window larger than it opens.
    RECT outer, client;
    GetWindowRect(form.hwnd, &outer);
    GetClientRect(form.hwnd, &client);
    form.minOuterWidth = form.ToLogical(outer.right - outer.left) - form.ToLogical(client.right) + width;
    form.minOuterHeight = form.ToLogical(outer.bottom - outer.top) - form.ToLogical(client.bottom) + height;
}

TRect WorkAreaAt(const TRect &outer)
{
    const double scale = detail::SystemScale();
    auto device = [scale](int logical) { return detail::ToDevice(logical, scale); };
    const RECT rect{device(outer.left), device(outer.top), device(outer.left + outer.width),
                    device(outer.top + outer.height)};
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoA(MonitorFromRect(&rect, MONITOR_DEFAULTTOPRIMARY), &info))
        return outer;
    const RECT &work = info.rcWork;
    // A form is placed at its device corner and given its device size apart (ApplyGeometry), and a
    // scaled work area rarely ends on a logical pixel: the area is the logical one in which a window
    // of this size, so placed anywhere, lies in the work area. Rounded to the nearest, 1024 device
    // pixels at 144 dpi are 683 logical ones, and a window put at their right edge ends one past it.
    auto firstPlace = [&](LONG edge) {
        int place = static_cast<int>(std::floor(edge / scale));
        while (device(place) < edge)
            ++place;
        return place;
    };
    auto lastPlace = [&](LONG edge, int size) {
        const LONG last = edge - device(size);
        int place = static_cast<int>(std::ceil(last / scale)) + 1;
        while (device(place) > last)
            --place;
        return place;
    };
    const int left = firstPlace(work.left), top = firstPlace(work.top);
    const int right = lastPlace(work.right, outer.width) + outer.width;
    const int bottom = lastPlace(work.bottom, outer.height) + outer.height;
    return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

void ShowForm(WidgetHandle &form)
{
    detail::ApplyGeometry(form);
    form.visible = true;
    ShowWindow(form.hwnd, SW_SHOW);
    UpdateWindow(form.hwnd);
}

void HideForm(WidgetHandle &form)
{
    form.visible = false;
    ShowWindow(form.hwnd, SW_HIDE);
}

void MinimizeForm(WidgetHandle &form)
{
    ShowWindow(form.hwnd, SW_MINIMIZE);
}

} // namespace backend
} // namespace vcl
