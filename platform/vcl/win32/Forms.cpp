#include "Internal.h"
#include "vcl/Testing.h"

#include <algorithm>
#include <cmath>

namespace vcl {
namespace detail {

const char kFormClass[] = "QeltForm";

namespace {

// True only while Run is fetching messages. HideForm checks it, as a quit message posted with no
// loop running would stay queued and end the next one at once.
bool loopRunning = false;

// Null until WM_NCCREATE has stored the pointer and again after the form's destructor has cleared
// it.
TForm *FormOf(HWND hwnd)
{
    return reinterpret_cast<TForm *>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
}

// Double-buffered, so that a label changing its text once a second does not flicker.
void PaintForm(TForm *form, HDC dc)
{
    const WidgetHandle &handle = form->Widget();
    RECT client;
    GetClientRect(handle.hwnd, &client);
    // A window without a client area, such as a minimised one, has nothing to paint.
    if (client.right <= 0 || client.bottom <= 0)
        return;
    HDC buffer = CreateCompatibleDC(dc);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right, client.bottom);
    HGDIOBJ previous = SelectObject(buffer, bitmap);
    HBRUSH background = CreateSolidBrush(ResolveColor(form->Color));
    FillRect(buffer, &client, background);
    DeleteObject(background);
    PaintChildren(handle, buffer, 0, 0);
    BitBlt(dc, 0, 0, client.right, client.bottom, buffer, 0, 0, SRCCOPY);
    // The bitmap has to leave the DC before it can be deleted.
    SelectObject(buffer, previous);
    DeleteObject(bitmap);
    DeleteDC(buffer);
}

void HideForm(TForm *form)
{
    form->Widget().visible = false;
    ShowWindow(form->Widget().hwnd, SW_HIDE);
    if (form == Application->MainForm() && loopRunning)
        PostQuitMessage(0);
}

LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto *create = reinterpret_cast<CREATESTRUCTA *>(lParam);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    TForm *form = FormOf(hwnd);
    if (form == nullptr)
        return DefWindowProcA(hwnd, message, wParam, lParam);
    switch (message) {
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(hwnd, &paint);
        PaintForm(form, dc);
        EndPaint(hwnd, &paint);
        return 0;
    }
    case WM_PRINTCLIENT:
        PaintForm(form, reinterpret_cast<HDC>(wParam));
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
        if (form->CloseRequested())
            HideForm(form);
        return 0;
    case WM_WINDOWPOSCHANGED: {
        WidgetHandle &handle = form->Widget();
        if (!handle.applying && handle.boundsChanged && !IsIconic(hwnd))
            handle.boundsChanged();
        break;
    }
    case WM_GETDPISCALEDSIZE: {
        // Asked before a WM_DPICHANGED: the outer size the layout gives at that dpi, the one the window
        // would open with there, rather than the client area scaled and the new frame added to it.
        const auto dpi = static_cast<UINT>(wParam);
        auto *size = reinterpret_cast<SIZE *>(lParam);
        if (dpi == 0 || size == nullptr)
            break;
        const WidgetHandle &handle = form->Widget();
        const double scale = dpi / double(USER_DEFAULT_SCREEN_DPI);
        size->cx = static_cast<LONG>(std::lround(handle.ToLogical(size->cx) * scale));
        size->cy = static_cast<LONG>(std::lround(handle.ToLogical(size->cy) * scale));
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
        form->Widget().SetScale(dpi / double(USER_DEFAULT_SCREEN_DPI));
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

DWORD StyleFor(TBorderIcons icons)
{
    // WS_CLIPCHILDREN keeps the form's painting out of its buttons' windows; without it each
    // repaint would draw over them.
    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_THICKFRAME | WS_CLIPCHILDREN;
    if (icons.Contains(biSystemMenu))
        style |= WS_SYSMENU;
    if (icons.Contains(biMinimize))
        style |= WS_MINIMIZEBOX;
    if (icons.Contains(biMaximize))
        style |= WS_MAXIMIZEBOX;
    return style;
}

double &ScaleValue()
{
    // A function's static exists from its first use on, so this also works for a call made while
    // other globals are being set up. It holds 0 until EnsureInitialized has run.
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

TApplication *Application = new TApplication;

TForm::TForm(TComponent *AOwner)
    : TControl(AOwner, std::make_unique<detail::WidgetHandle>(detail::WidgetHandle::Kind::Form)), Font(new TFont),
      font_(Font)
{
    detail::EnsureInitialized();
    widget_->visible = false;
    borderIcons_ = TBorderIcons() << biSystemMenu << biMinimize << biMaximize;
    widget_->hwnd = CreateWindowExA(0, detail::kFormClass, "", detail::StyleFor(borderIcons_), 0, 0, 0, 0, nullptr,
                                    nullptr, detail::Instance(), this);
    if (widget_->hwnd == nullptr)
        throw Exception("The window system refused to create a window");
    // The dpi of the monitor the window was made on; WM_DPICHANGED tells of another.
    widget_->scale = detail::ScaleOf(widget_->hwnd);
    widget_->boundsChanged = [this] {
        RECT outer;
        GetWindowRect(widget_->hwnd, &outer);
        left_ = widget_->ToLogical(outer.left);
        top_ = widget_->ToLogical(outer.top);
        width_ = widget_->ToLogical(outer.right - outer.left);
        height_ = widget_->ToLogical(outer.bottom - outer.top);
    };
    Font->OnChange = [this] {
        if (widget_->font != nullptr)
            DeleteObject(widget_->font);
        widget_->font = detail::CreateFontFor(*Font, widget_->scale);
        for (detail::WidgetHandle *child : widget_->children)
            if (child->hwnd != nullptr)
                SendMessageA(child->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(widget_->font), TRUE);
    };
    widget_->rescale = [this] { Font->OnChange(); };
    Font->OnChange();
    ApplyGeometry();
}

TForm::~TForm()
{
    detail::RemoveForm(this);
    widget_->boundsChanged = nullptr;
    // The window outlives this body and is destroyed with the handle. With the pointer cleared,
    // messages sent during that destruction get the default handling instead of reaching a form
    // that is partly gone.
    SetWindowLongPtrA(widget_->hwnd, GWLP_USERDATA, 0);
}

String TForm::GetCaption() const
{
    const int length = GetWindowTextLengthA(widget_->hwnd);
    // One more than the length, for the terminator GetWindowTextA writes: a caption of 4
    // characters needs 5 bytes. The text is then cut to the number really copied, which drops the
    // terminator.
    std::string text(static_cast<std::size_t>(std::max(0, length)) + 1, '\0');
    const int copied = GetWindowTextA(widget_->hwnd, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(std::max(0, copied)));
    return String(std::move(text));
}

void TForm::SetCaption(String value)
{
    SetWindowTextA(widget_->hwnd, value.c_str());
}

void TForm::SetColor(TColor value)
{
    color_ = value;
    widget_->Invalidate();
}

void TForm::SetBorderIcons(TBorderIcons value)
{
    borderIcons_ = value;
    HWND hwnd = widget_->hwnd;
    // These bits are the window's present state rather than its icons. They are carried over, or a
    // shown form would lose its visible flag.
    const LONG_PTR kept = GetWindowLongPtrA(hwnd, GWL_STYLE) & (WS_VISIBLE | WS_DISABLED | WS_MINIMIZE);
    SetWindowLongPtrA(hwnd, GWL_STYLE, static_cast<LONG_PTR>(detail::StyleFor(value)) | kept);
    // The outer size stays; the window system works out the client area for the new frame.
    widget_->applying = true;
    // SWP_FRAMECHANGED makes the window system work out the frame again, without which the new
    // style would not take full effect. The zeros are ignored because position, size and order are
    // all excluded.
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    widget_->applying = false;
}

int TForm::GetClientWidth() const
{
    RECT client;
    GetClientRect(widget_->hwnd, &client);
    return widget_->ToLogical(client.right);
}

int TForm::GetClientHeight() const
{
    RECT client;
    GetClientRect(widget_->hwnd, &client);
    return widget_->ToLogical(client.bottom);
}

// Outer bounds as the layout gives them; the window system takes its frame (the metrics
// AdjustWindowRectEx reports for this style) out of them for the client area.
void TForm::ApplyGeometry()
{
    widget_->applying = true;
    SetWindowPos(widget_->hwnd, nullptr, widget_->ToDevice(left_), widget_->ToDevice(top_), widget_->ToDevice(width_),
                 widget_->ToDevice(height_), SWP_NOZORDER | SWP_NOACTIVATE);
    widget_->applying = false;
}

void TForm::Show()
{
    ApplyGeometry();
    widget_->visible = true;
    ShowWindow(widget_->hwnd, SW_SHOW);
    // Paints the form now instead of waiting for the message loop to get to it.
    UpdateWindow(widget_->hwnd);
}

// Asks OnClose what to do and returns true when the caller should hide the form. Without a handler
// the answer is caHide. If the handler raises an exception, Guard reports it and the action set so
// far counts. Minimising is done here and returns false, so the form is not hidden as well.
bool TForm::CloseRequested()
{
    TCloseAction action = caHide;
    if (OnClose)
        detail::Guard([&] { OnClose(this, action); });
    if (action == caMinimize) {
        ShowWindow(widget_->hwnd, SW_MINIMIZE);
        return false;
    }
    return action != caNone;
}

void TForm::Close()
{
    if (CloseRequested())
        detail::HideForm(this);
}

void TApplication::Initialize()
{
    detail::EnsureInitialized();
}

void TApplication::Run()
{
    if (mainForm_ == nullptr)
        return;
    mainForm_->Show();
    detail::loopRunning = true;
    MSG message;
    // GetMessageA returns 0 for the quit message and -1 on an error; both end the loop.
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    // From here on hiding the main form posts no quit message.
    detail::loopRunning = false;
    // The application ends here: its forms go before the process does.
    while (ComponentCount() > 0)
        delete Components(ComponentCount() - 1);
}

String TApplication::GetTitle() const
{
    if (!title_.empty())
        return title_;
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string name(path, length < MAX_PATH ? length : 0);
    name.erase(0, name.find_last_of("\\/") + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return String(std::move(name));
}

// An installed presenter replaces the message box, so no modal loop starts. A null E shows an
// empty message.
void TApplication::ShowException(Exception *E)
{
    const String message = E != nullptr ? E->Message : String();
    if (detail::Presenter()) {
        detail::Presenter()(Title, message);
        return;
    }
    Initialize();
    // The main form owns the box, and is blocked by it, only while it is visible; otherwise the
    // box stands alone.
    HWND owner = mainForm_ != nullptr && IsWindowVisible(mainForm_->Widget().hwnd) ? mainForm_->Widget().hwnd : nullptr;
    MessageBoxA(owner, message.c_str(), String(Title).c_str(), MB_OK | MB_ICONERROR);
}

// Draws the form's client area into a bitmap and copies the pixels out in device pixels, not
// logical ones. The snapshot stays as constructed when the client area is empty or the bitmap
// cannot be created.
TSnapshot Snapshot(TForm *form)
{
    HWND hwnd = form->Widget().hwnd;
    RECT client;
    GetClientRect(hwnd, &client);
    TSnapshot snapshot;
    if (client.right <= 0 || client.bottom <= 0)
        return snapshot;
    void *bits = nullptr;
    HBITMAP bitmap = detail::CreateTopDownBitmap(client.right, client.bottom, &bits);
    if (bitmap == nullptr)
        return snapshot;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, bitmap);
    PrintWindow(hwnd, dc, PW_CLIENTONLY);
    // GDI may still hold drawing calls in a batch; they must be carried out before the bitmap's
    // memory is read directly.
    GdiFlush();
    snapshot.Width = client.right;
    snapshot.Height = client.bottom;
    snapshot.Pixels.resize(static_cast<std::size_t>(client.right) * client.bottom);
    const auto *pixels = static_cast<const std::uint32_t *>(bits);
    // The top byte of a GDI pixel carries no alpha, so it is set to opaque: 0x00102030 becomes
    // 0xFF102030.
    for (std::size_t i = 0; i < snapshot.Pixels.size(); ++i)
        snapshot.Pixels[i] = 0xFF000000u | (pixels[i] & 0x00FFFFFFu);
    SelectObject(dc, previous);
    DeleteDC(dc);
    DeleteObject(bitmap);
    return snapshot;
}

// Handles what is queued and returns when the queue is empty, without waiting for more. On a quit
// message it returns at once, because going on would fetch the reposted message again and again.
void ProcessMessages()
{
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // Leave it for the loop that is waiting for it.
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

} // namespace vcl
