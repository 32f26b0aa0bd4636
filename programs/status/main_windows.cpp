// qelt-status on Windows: the device's own driver answers, the audio device API tells the
// computer's side; Ctrl+C ends a watch.
#include "Status.h"
#include "windows_audio.h"

#include <windows.h>

namespace {

HANDLE stopRequested;
volatile LONG stops = 0;
volatile LONG looking = 0;

// Runs on a thread of its own. A stop during a look ends the program at once (the look may wait on
// the device's driver as long as that lets it); otherwise the wait sees it (or, while a line is
// written, the wait after it, so that the line is whole), unless a second one comes first.
// Declining the event would leave it to the system's handler, which ends the program at any point.
// At once means no flush of standard output either: that could wait on the reader again.
BOOL WINAPI OnConsoleControl(DWORD)
{
    if (InterlockedIncrement(&stops) > 1 || looking)
        TerminateProcess(GetCurrentProcess(), kExitStopped);
    SetEvent(stopRequested);
    return TRUE;
}

void WatchBegins()
{
    stopRequested = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void Doing(TWatchStep step)
{
    InterlockedExchange(&looking, step == TWatchStep::Looking);
}

// A pipe gives no notice when its reader closes; a write of no bytes fails then (ERROR_NO_DATA,
// also under Wine), and sends nothing otherwise. A console or a file has no reader to lose.
bool ReaderGone()
{
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE || GetFileType(output) != FILE_TYPE_PIPE)
        return false;
    DWORD written = 0;
    if (WriteFile(output, "", 0, &written, nullptr))
        return false;
    const DWORD error = GetLastError();
    return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED;
}

// Looks at the pipe's reader a few times a second meanwhile, so that a reader gone ends the
// watch well within the interval.
TWaitEnd WaitOrStop(unsigned milliseconds)
{
    InterlockedExchange(&looking, 0);
    const DWORD kReaderCheckMs = 200;
    const DWORD start = GetTickCount();
    for (;;) {
        if (ReaderGone())
            return TWaitEnd::OutputGone;
        const DWORD spent = GetTickCount() - start;
        if (spent >= milliseconds)
            return WaitForSingleObject(stopRequested, 0) == WAIT_OBJECT_0 ? TWaitEnd::Stop : TWaitEnd::TimeUp;
        const DWORD slice = milliseconds - spent < kReaderCheckMs ? milliseconds - spent : kReaderCheckMs;
        if (WaitForSingleObject(stopRequested, slice) == WAIT_OBJECT_0)
            return TWaitEnd::Stop;
    }
}

} // namespace

int main(int argc, char **argv)
{
    qelt::audio::windows::HostReader host;
    return StatusMain(argc, argv, {WatchBegins, Doing, WaitOrStop, ReaderGone, false, &host});
}
