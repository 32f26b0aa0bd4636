// qelt-status on Linux: the driver stand-in over libusb, behind the Windows-shaped layer, and the
// computer's side from ALSA and PipeWire.
#include "Status.h"
#include "host_linux.h"
#include "libusb_transport.h"
#include "served_models.h"
#include "win32_kernel.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace {

sigset_t stopSignals;
LinuxHostReader *hostReader = nullptr;
volatile sig_atomic_t stops = 0;
volatile sig_atomic_t looking = 0;

// A stop during a look ends the program at once: the look may hang inside libusb, and the kernel
// takes back what it held. Otherwise the wait sees it (or, while a line is written, the wait after
// it, so that the line is whole), unless a second one comes first.
void OnStop(int)
{
    stops = stops + 1;
    if (looking || stops > 1)
        _exit(kExitStopped);
}

void WatchBegins()
{
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    struct sigaction action = {};
    action.sa_handler = OnStop;
    // A write to a slow reader goes on after the signal instead of failing half done.
    action.sa_flags = SA_RESTART;
    // One handler at a time, so that none misses the other's count.
    action.sa_mask = stopSignals;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A parent may have left them blocked.
    sigprocmask(SIG_UNBLOCK, &stopSignals, nullptr);
}

void Doing(TWatchStep step)
{
    looking = step == TWatchStep::Looking;
}

// POLLERR on a pipe whose reader closed, POLLHUP on a terminal or socket gone, POLLNVAL on a
// closed descriptor: asked for no event, poll reports only those.
bool Gone(short revents)
{
    return (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

bool ReaderGone()
{
    pollfd output = {STDOUT_FILENO, 0, 0};
    return poll(&output, 1, 0) > 0 && Gone(output.revents);
}

// The stop signals are held back from the check of the count until ppoll waits, so that one that
// comes in between wakes the wait instead of being missed. PipeWire's descriptor wakes it too.
TWaitEnd WaitOrStop(unsigned milliseconds)
{
    looking = 0;
    sigset_t open;
    sigprocmask(SIG_BLOCK, &stopSignals, &open);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    TWaitEnd end = TWaitEnd::TimeUp;
    for (;;) {
        if (stops > 0) {
            end = TWaitEnd::Stop;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        const timespec timeout = {time_t(left.count() / 1000000000), long(left.count() % 1000000000)};
        pollfd fds[2] = {{STDOUT_FILENO, 0, 0}, {hostReader->eventFd(), POLLIN, 0}};
        const int ready = ppoll(fds, 2, &timeout, &open);
        if (ready > 0 && Gone(fds[0].revents)) {
            end = TWaitEnd::OutputGone;
            break;
        }
        if (ready > 0 && fds[1].revents != 0) {
            hostReader->handleEvents();
            end = TWaitEnd::HostChanged;
            break;
        }
        if (ready < 0 && errno != EINTR)
            break;
    }
    sigprocmask(SIG_SETMASK, &open, nullptr);
    return end;
}

} // namespace

int main(int argc, char **argv)
{
    // Standard output closed: the first descriptor opened below would take its number and get the
    // reading.
    if (fcntl(STDOUT_FILENO, F_GETFD) == -1) {
        std::fprintf(stderr, "qelt-status: standard output is closed\n");
        return kExitOutputGone;
    }
    // A reader gone shows as a failed write (EPIPE), whatever the parent left SIGPIPE as.
    signal(SIGPIPE, SIG_IGN);

    qelt::libusb::LibusbTransport transport(qelt::driver::kControlTimeout);
    OpenedUnit unit(transport);
    qelt::driver::TolvaneDriver driver(unit, ServedModels());
    qelt::winapi::installDriver(&driver);
    LinuxHostReader reader(unit);
    hostReader = &reader;
    // The transport says itself why an open was refused, naming the udev rule.
    const int status = StatusMain(argc, argv, {WatchBegins, Doing, WaitOrStop, ReaderGone, true, &reader});
    Device.Close();
    qelt::winapi::installDriver(nullptr);
    return status;
}
