// qelt-status on Windows: the device's own driver answers; Ctrl+C ends a watch between two looks.
#include "Status.h"

#include <windows.h>

namespace {

HANDLE stopRequested;

BOOL WINAPI OnConsoleControl(DWORD)
{
    SetEvent(stopRequested);
    return TRUE;
}

bool WaitOrStop(unsigned milliseconds)
{
    return WaitForSingleObject(stopRequested, milliseconds) == WAIT_TIMEOUT;
}

} // namespace

int main(int argc, char **argv)
{
    stopRequested = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    return StatusMain(argc, argv, {WaitOrStop, false});
}
