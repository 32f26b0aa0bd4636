// The tests' side of the test driver's control device: plug and unplug models, set and read
// registers, make requests fail, read back what reached the children.
#pragma once

#include "control.h"

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qelt::test {

/** One request that reached a child, as the driver logged it. */
struct LoggedRequest {
    std::uint64_t timeUs;
    std::uint32_t major; // QELT_LOG_OPEN, QELT_LOG_CLOSE or QELT_LOG_IOCTL
    std::uint32_t code;
    std::int32_t status;
    std::uint32_t inputLength;
    std::uint32_t outputLength;
    std::uint32_t returned;
    std::string instance;
    std::vector<std::uint8_t> input; // the first bytes of the input buffer (all, up to 64)
    std::vector<std::uint8_t> data;  // the data stage (see qelt_log_entry)
};

/** Interface path of a plugged child under a class, as Wine spells it: lower case.
 * classText: "{50894fa4-...}" with braces (kKsClassText, kUsbClassText of wire.h). */
std::string interfacePath(std::uint16_t vendorId, std::uint16_t productId, const std::string &instance,
                          const std::string &classText);

/**
 * The control device, opened for the object's lifetime. Every order returns the Win32 error it
 * ended with (ERROR_SUCCESS when carried out).
 */
class TestDriver {
public:
    TestDriver();
    ~TestDriver();
    TestDriver(const TestDriver &) = delete;
    TestDriver &operator=(const TestDriver &) = delete;

    /** Whether the control device opened; openError() says why not. */
    bool available() const { return control_ != INVALID_HANDLE_VALUE; }
    DWORD openError() const { return openError_; }

    DWORD plug(std::uint16_t vendorId, std::uint16_t productId, const std::string &instance);
    DWORD unplug(const std::string &instance);
    DWORD setRegister(const std::string &instance, std::uint16_t reg, std::uint8_t value);
    DWORD readRegister(const std::string &instance, std::uint16_t reg, std::uint8_t &value);
    /** The next count I/O controls with that code on that child (empty: on any) fail with status;
     * QELT_FAIL_EVERY: every one until disarmed (a status that is not a failure) or reset. */
    DWORD failNext(std::uint32_t code, LONG status, const std::string &instance = {}, std::uint32_t count = 1);
    DWORD clearLog();
    DWORD reset();

    /** Every kept entry, oldest first; total: how many arrived since the log was cleared. */
    std::vector<LoggedRequest> log(std::uint32_t *total = nullptr);
    /** The log once done(log) holds, or as it stands after the timeout. The driver hears of
     * a closed handle only after CloseHandle has returned. */
    std::vector<LoggedRequest> logOnce(const std::function<bool(const std::vector<LoggedRequest> &)> &done,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    DWORD order(DWORD code, const void *in, DWORD inSize, void *out = nullptr, DWORD outSize = 0,
                DWORD *returned = nullptr);

    HANDLE control_;
    DWORD openError_ = ERROR_SUCCESS;
};

} // namespace qelt::test
