// What a program that knows its device does to read it, straight on libusb and nothing else: the
// baseline of qelt-status. Lists the bus, opens the Beta, resets register 0, reads registers
// 0xA4-0xA7 one byte each, closes, and prints the four bytes.
//   qelt_bare_status                    one reading, then exits
//   qelt_bare_status --every MS         a reading every MS from the start of the last, printed
//                                       only when it changes, until SIGINT or SIGTERM
//   qelt_bare_status --until STAGE      ends after STAGE: start (main entered), init
//                                       (libusb_init), list, open; for the breakdown of a run
#include "SupportedModels.h"

#include <libusb.h>

#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum Stage { kStart, kInit, kList, kOpen, kAll };

// Reads the four registers; stops after `until` for the breakdown. True when all were read.
bool Look(libusb_context *context, Stage until, unsigned char bytes[4])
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
    bool read = false;
    libusb_device_handle *handle = nullptr;
    if (until > kList && found != nullptr && libusb_open(found, &handle) == LIBUSB_SUCCESS) {
        if (until > kOpen) {
            unsigned char zero = 0;
            libusb_control_transfer(handle, 0x43, 0x90, 0, 0, &zero, 1, 100);
            read = true;
            for (int i = 0; i < 4; ++i)
                read = libusb_control_transfer(handle, 0xC3, 0x91, 0, std::uint16_t(0xA4 + i), &bytes[i], 1, 100) == 1 &&
                       read;
        }
        libusb_close(handle);
    }
    libusb_free_device_list(list, 1);
    return read;
}

void Print(const unsigned char bytes[4])
{
    std::printf("a4=%u a5=%u a6=%u a7=%u\n", bytes[0], bytes[1], bytes[2], bytes[3]);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    Stage until = kAll;
    int every = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--every") == 0) {
            every = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--until") == 0) {
            const char *const names[] = {"start", "init", "list", "open"};
            for (int s = kStart; s < kAll; ++s)
                if (std::strcmp(argv[i + 1], names[s]) == 0)
                    until = Stage(s);
        }
    }
    if (until == kStart)
        return 0;

    // Blocked and taken between two looks, so that a stop never cuts one short.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, nullptr);

    libusb_context *context = nullptr;
    if (libusb_init(&context) != LIBUSB_SUCCESS)
        return 1;
    libusb_set_option(context, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_NONE);
    unsigned char bytes[4] = {};
    int status = 0;
    if (every <= 0) {
        const bool read = until > kInit && Look(context, until, bytes);
        if (until == kAll) {
            if (read)
                Print(bytes);
            status = read ? 0 : 1;
        }
    } else {
        unsigned char last[4] = {};
        bool printed = false;
        timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (;;) {
            if (Look(context, kAll, bytes) && (!printed || std::memcmp(bytes, last, sizeof last) != 0)) {
                Print(bytes);
                std::memcpy(last, bytes, sizeof last);
                printed = true;
            }
            next.tv_sec += every / 1000;
            next.tv_nsec += long(every % 1000) * 1000000;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            long long left = (next.tv_sec - now.tv_sec) * 1000000000LL + (next.tv_nsec - now.tv_nsec);
            if (left < 0) {
                left = 0;
                next = now;
            }
            const timespec timeout = {time_t(left / 1000000000), long(left % 1000000000)};
            int taken;
            while ((taken = sigtimedwait(&stop, nullptr, &timeout)) < 0 && errno == EINTR) {
            }
            if (taken > 0)
                break;
        }
    }
    libusb_exit(context);
    return status;
}
