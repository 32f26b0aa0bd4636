// For the installer test: a program with a window that will not close when asked (it ignores
// WM_CLOSE), so that its file stays held while it runs, as a hung monitor's would.
#include <windows.h>

namespace {

LRESULT CALLBACK Refuse(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CLOSE)
        return 0;
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = Refuse;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = "QeltRefusingProgram";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, windowClass.lpszClassName, "Will not close", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                  40, 40, 200, 100, nullptr, nullptr, instance, nullptr);
    if (window == nullptr)
        return 1;
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0)
        DispatchMessageA(&message);
    return 0;
}
