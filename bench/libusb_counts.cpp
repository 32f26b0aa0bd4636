// Connected refreshes over libusb against an emulated Beta that plays, ours (the window's timer
// handler over the driver stand-in and the libusb transport) against a bare libusb loop (one
// list, one open, five transfers, close). This process emulates the device; the refreshes run
// in a child, started through RUNNER when one is given, and print how many device lists they
// made. Under callgrind only the refreshes are instrumented:
//   qelt_libusb_bench ours|bare REFRESHES [valgrind --tool=callgrind --instr-atstart=no]
// It re-executes itself under umockdev-wrapper when started without it.
#include "SupportedModels.h"
#include "Unit1.h"
#include "emulated_bus.h"
#include "libusb_transport.h"
#include "served_models.h"
#include "tolvane_driver.h"
#include "win32_kernel.h"

#include <libusb.h>
#include <valgrind/callgrind.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
long deviceLists = 0;
constexpr int kWarmUp = 5;
}

// Counts every device list of the process, the transport's included, then lists.
extern "C" ssize_t libusb_get_device_list(libusb_context *context, libusb_device ***list)
{
    using List = ssize_t (*)(libusb_context *, libusb_device ***);
    static const auto real = reinterpret_cast<List>(dlsym(RTLD_NEXT, "libusb_get_device_list"));
    ++deviceLists;
    return real(context, list);
}

namespace {

// What a program that knows its device does each refresh, straight on libusb.
void BareRefresh(libusb_context *context)
{
    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    libusb_device *found = nullptr;
    for (ssize_t i = 0; i < count && found == nullptr; ++i) {
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(list[i], &descriptor) == LIBUSB_SUCCESS &&
            descriptor.idVendor == QELT_VENDOR_ID && descriptor.idProduct == QELT_PRODUCT_ID_BETA)
            found = list[i];
    }
    libusb_device_handle *handle = nullptr;
    if (found != nullptr && libusb_open(found, &handle) == LIBUSB_SUCCESS) {
        unsigned char value = 0;
        libusb_control_transfer(handle, 0x43, 0x90, 0, 0, &value, 1, 250);
        for (std::uint16_t reg = 0xA4; reg <= 0xA7; ++reg)
            libusb_control_transfer(handle, 0xC3, 0x91, 0, reg, &value, 1, 250);
        libusb_close(handle);
    }
    libusb_free_device_list(list, 1);
}

// The measured side: the refreshes, in a process of their own as the monitor is, with the
// emulated device outside it as a real one would be.
int Refreshes(bool ours, int refreshes)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    long lists = 0;
    if (ours) {
        // The monitor's composition, as programs/monitor.cpp makes it.
        qelt::libusb::LibusbTransport transport(std::chrono::milliseconds(250));
        qelt::driver::TolvaneDriver driver(transport, ServedModels());
        qelt::winapi::installDriver(&driver);
        Application->Initialize();
        Application->CreateForm(__classid(TForm1), &Form1);
        // The first tick finds the Beta (row 1) and refreshes; the rest are connected ticks.
        for (int i = 0; i < kWarmUp; ++i)
            Form1->Timer1Timer(Form1->Timer1);
        if (!Device.IsConnected() || !Form1->lblCurrentFreq1->Enabled) {
            std::fprintf(stderr, "the window does not show the emulated device playing\n");
            return 1;
        }
        const long before = deviceLists;
        CALLGRIND_START_INSTRUMENTATION;
        for (int i = 0; i < refreshes; ++i)
            Form1->Timer1Timer(Form1->Timer1);
        CALLGRIND_STOP_INSTRUMENTATION;
        lists = deviceLists - before;
        delete Form1;
        Form1 = nullptr;
        qelt::winapi::installDriver(nullptr);
    } else {
        libusb_context *context = nullptr;
        if (libusb_init(&context) != LIBUSB_SUCCESS) {
            std::fprintf(stderr, "libusb does not start\n");
            return 1;
        }
        libusb_set_option(context, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_NONE);
        for (int i = 0; i < kWarmUp; ++i)
            BareRefresh(context);
        const long before = deviceLists;
        CALLGRIND_START_INSTRUMENTATION;
        for (int i = 0; i < refreshes; ++i)
            BareRefresh(context);
        CALLGRIND_STOP_INSTRUMENTATION;
        lists = deviceLists - before;
        libusb_exit(context);
    }
    std::printf("refreshes=%d lists=%ld lists_per_refresh=%.2f\n", refreshes, lists, double(lists) / refreshes);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "--refresh") == 0)
        return Refreshes(std::strcmp(argv[2], "ours") == 0, std::atoi(argv[3]));
    if (!qelt::test::EnsureUmockdevPreload(argc, argv))
        return 1;
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ours|bare REFRESHES [RUNNER ARGS...]\n", argv[0]);
        return 2;
    }
    const int refreshes = std::atoi(argv[2]);

    qelt::test::EmulatedBus bus;
    qelt::test::Firmware &beta = bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "2", 2);
    beta.setRegister(0xA4, 0x04);
    beta.setRegister(0xA6, 0x01);
    beta.setRegister(0xA7, 0x02);

    char self[PATH_MAX];
    if (!realpath("/proc/self/exe", self))
        return 1;
    std::vector<char *> args(argv + 3, argv + argc); // a runner such as valgrind, if given
    const std::string count = std::to_string(refreshes);
    args.insert(args.end(), {self, const_cast<char *>("--refresh"), argv[1], const_cast<char *>(count.c_str()), nullptr});
    const pid_t child = fork();
    if (child == 0) {
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return 1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 1;
    // Every refresh of either sends the same five requests (the probe of ours sends none), or
    // the comparison says nothing.
    const std::size_t expected = std::size_t(kWarmUp + refreshes) * 5;
    if (beta.setups().size() != expected) {
        std::fprintf(stderr, "%zu transfers reached the device, not %zu\n", beta.setups().size(), expected);
        return 1;
    }
    return 0;
}
