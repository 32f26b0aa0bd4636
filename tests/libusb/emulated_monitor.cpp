// Runs a program (the monitor) with an emulated supported model plugged in, to look at the
// real libusb path without hardware:  qelt_emulated_monitor build/programs/qelt-monitor
// The device, a Beta, plays PCM 176.4KHz 32 bits; the program's exit ends the emulation.
#include "SupportedModels.h"
#include "emulated_bus.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    if (!qelt::test::EnsureUmockdevPreload(argc, argv))
        return 1;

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
