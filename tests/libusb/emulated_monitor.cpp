// Runs a program (the monitor) with an emulated supported model plugged in, to look at the
// real libusb path without hardware:  qelt_emulated_monitor build/programs/qelt-monitor
// The device, a Beta, plays PCM 176.4KHz 32 bits; the program's exit ends the emulation.
#include "SupportedModels.h"
#include "emulated_bus.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    // umockdev's preload must be there from the start of the process.
    const char *preload = std::getenv("LD_PRELOAD");
    if (!preload || std::string_view(preload).find("libumockdev-preload") == std::string_view::npos) {
        char self[PATH_MAX];
        if (!realpath("/proc/self/exe", self))
            return 1;
        std::vector<char *> args{const_cast<char *>(QELT_UMOCKDEV_WRAPPER), self};
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execv(QELT_UMOCKDEV_WRAPPER, args.data());
        std::perror("exec " QELT_UMOCKDEV_WRAPPER);
        return 1;
    }

    qelt::test::EmulatedBus bus;
    qelt::test::Firmware &beta = bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "2", 2);
    beta.setRegister(0xA4, 0x04);
    beta.setRegister(0xA6, 0x01);
    beta.setRegister(0xA7, 0x02);

    // The child inherits the preload and the testbed, and so sees the emulated device.
    const pid_t child = fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        execv(argv[1], argv + 1);
        std::perror("exec");
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
