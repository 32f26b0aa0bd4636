// qelt-status on Linux: the driver stand-in over libusb, behind the Windows-shaped layer.
#include "Status.h"
#include "libusb_transport.h"
#include "served_models.h"
#include "win32_kernel.h"

#include <signal.h>
#include <time.h>

#include <cerrno>
#include <chrono>

namespace {

sigset_t stopSignals;

// SIGINT and SIGTERM are blocked from the start and taken here, so that a watch ends between two
// looks with its last line whole, never in the middle of a device call.
bool WaitOrStop(unsigned milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
        const long long nanoseconds = left.count() > 0 ? left.count() : 0;
        const timespec timeout = {time_t(nanoseconds / 1000000000), long(nanoseconds % 1000000000)};
        if (sigtimedwait(&stopSignals, nullptr, &timeout) > 0)
            return false;
        if (errno != EINTR)
            return true; // EAGAIN: the time is up
    }
}

} // namespace

int main(int argc, char **argv)
{
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);

    qelt::libusb::LibusbTransport transport(qelt::driver::kControlTimeout);
    qelt::driver::TolvaneDriver driver(transport, ServedModels());
    qelt::winapi::installDriver(&driver);
    // The transport says itself why an open was refused, naming the udev rule.
    const int status = StatusMain(argc, argv, {WaitOrStop, true});
    Device.Close();
    qelt::winapi::installDriver(nullptr);
    return status;
}
