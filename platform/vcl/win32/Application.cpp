// The Win32 backend's application: the message loop, the message box, the program's name.
#include "Internal.h"

#include <string>

namespace vcl::backend {
namespace {

bool loopRunning = false;

} // namespace

void Initialize()
{
    detail::EnsureInitialized();
}

void RunLoop()
{
    loopRunning = true;
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    loopRunning = false;
}

void QuitLoop()
{
    // Outside the loop a quit message would end the next one as soon as it starts.
    if (loopRunning)
        PostQuitMessage(0);
}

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

void ShowMessageBox(const WidgetHandle *owner, const String &title, const String &message)
{
    HWND window = owner != nullptr && IsWindowVisible(owner->hwnd) ? owner->hwnd : nullptr;
    MessageBoxA(window, message.c_str(), title.c_str(), MB_OK | MB_ICONERROR);
}

String ProgramName()
{
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string name(path, length < MAX_PATH ? length : 0);
    name.erase(0, name.find_last_of("\\/") + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return String(std::move(name));
}

} // namespace vcl::backend
