/*
 * Sends each order to the test driver as one synchronous DeviceIoControl call on a handle opened
 * in the constructor and closed in the destructor. Public methods fill a zeroed request structure,
 * or none, and pass it to order(), which turns the outcome into a Win32 error code. The log goes
 * the other way: raw bytes are unpacked into LoggedRequest values, and logOnce() polls that
 * reading until a condition holds or time runs out.
 */
#include "test_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

namespace qelt::test {

namespace {

// The driver checks the name; one that does not fit is sent cut and refused there.
template <class T> void putInstance(T &order, const std::string &instance)
{
    // Clearing first pads a short name with zeros; a name that fills the field is sent without a
    // terminator.
    std::memset(order.instance, 0, sizeof order.instance);
    std::memcpy(order.instance, instance.data(), std::min(instance.size(), sizeof order.instance));
}

} // namespace

std::string interfacePath(std::uint16_t vendorId, std::uint16_t productId, const std::string &instance,
                          const std::string &classText)
{
    char ids[32];
    std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x", unsigned(vendorId), unsigned(productId));
    return std::string("\\\\?\\usb#") + ids + "#" + instance + "#" + classText;
}

TestDriver::TestDriver()
    : control_(CreateFileA(QELT_CONTROL_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr))
{
    // Kept at once, since later API calls may overwrite the thread's last error; order() returns
    // it for every order.
    if (control_ == INVALID_HANDLE_VALUE)
        openError_ = GetLastError();
}

TestDriver::~TestDriver()
{
    if (control_ != INVALID_HANDLE_VALUE)
        CloseHandle(control_);
}

DWORD TestDriver::order(DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize, DWORD *returned)
{
    if (control_ == INVALID_HANDLE_VALUE)
        return openError_;
    // DeviceIoControl needs somewhere to put the byte count when no OVERLAPPED is given, even if
    // the caller does not want it.
    DWORD count = 0;
    if (!DeviceIoControl(control_, code, const_cast<void *>(in), inSize, out, outSize, &count, nullptr))
        return GetLastError();
    // Left untouched on failure, so callers start their own count at 0.
    if (returned != nullptr)
        *returned = count;
    return ERROR_SUCCESS;
}

DWORD TestDriver::plug(std::uint16_t vendorId, std::uint16_t productId, const std::string &instance)
{
    qelt_plug p{};
    p.vendor_id = vendorId;
    p.product_id = productId;
    putInstance(p, instance);
    return order(QELT_CONTROL_PLUG, &p, sizeof p);
}

DWORD TestDriver::unplug(const std::string &instance)
{
    qelt_instance u{};
    putInstance(u, instance);
    return order(QELT_CONTROL_UNPLUG, &u, sizeof u);
}

DWORD TestDriver::setRegister(const std::string &instance, std::uint16_t reg, std::uint8_t value)
{
    qelt_register r{};
    putInstance(r, instance);
    r.reg = reg;
    r.value = value;
    return order(QELT_CONTROL_SET_REGISTER, &r, sizeof r);
}

DWORD TestDriver::readRegister(const std::string &instance, std::uint16_t reg, std::uint8_t &value)
{
    qelt_register r{};
    putInstance(r, instance);
    r.reg = reg;
    DWORD returned = 0;
    const DWORD error = order(QELT_CONTROL_GET_REGISTER, &r, sizeof r, &value, 1, &returned);
    // A success that did not return exactly one byte is reported as an error, so ERROR_SUCCESS
    // means value was filled.
    return error == ERROR_SUCCESS && returned != 1 ? DWORD(ERROR_INVALID_DATA) : error;
}

DWORD TestDriver::failNext(std::uint32_t code, LONG status, const std::string &instance, std::uint32_t count)
{
    qelt_failure f{};
    putInstance(f, instance);
    f.code = code;
    f.status = status;
    f.count = count;
    return order(QELT_CONTROL_FAIL_NEXT, &f, sizeof f);
}

DWORD TestDriver::clearLog()
{
    return order(QELT_CONTROL_CLEAR_LOG, nullptr, 0);
}

DWORD TestDriver::reset()
{
    return order(QELT_CONTROL_RESET, nullptr, 0);
}

std::vector<LoggedRequest> TestDriver::log(std::uint32_t *total)
{
    std::vector<std::uint8_t> buffer(sizeof(qelt_log_header) + QELT_LOG_CAPACITY * sizeof(qelt_log_entry));
    DWORD returned = 0;
    std::vector<LoggedRequest> entries;
    // A failed read looks the same as an empty log, and total is then not written.
    if (order(QELT_CONTROL_READ_LOG, nullptr, 0, buffer.data(), DWORD(buffer.size()), &returned) != ERROR_SUCCESS ||
        returned < sizeof(qelt_log_header))
        return entries;
    qelt_log_header header;
    std::memcpy(&header, buffer.data(), sizeof header);
    if (total != nullptr)
        *total = header.total;
    // Trusts the smaller of the header's count and the whole entries received: a count of 10 with
    // bytes for three and a half entries gives 3.
    const std::size_t count =
        std::min<std::size_t>(header.count, (returned - sizeof header) / sizeof(qelt_log_entry));
    for (std::size_t i = 0; i < count; ++i) {
        qelt_log_entry e;
        std::memcpy(&e, buffer.data() + sizeof header + i * sizeof e, sizeof e);
        LoggedRequest r;
        r.timeUs = e.time_us;
        r.major = e.major;
        r.code = e.code;
        r.status = e.status;
        r.inputLength = e.input_length;
        r.outputLength = e.output_length;
        r.returned = e.returned;
        r.instance.assign(e.instance, strnlen(e.instance, sizeof e.instance));
        // inputLength keeps the logged length even when it exceeds the bytes kept, so input may be
        // shorter than it says.
        r.input.assign(e.input, e.input + std::min<std::uint32_t>(e.input_length, QELT_LOG_INPUT_BYTES));
        r.data.assign(e.data, e.data + std::min<std::uint32_t>(e.data_length, QELT_LOG_DATA_BYTES));
        entries.push_back(std::move(r));
    }
    return entries;
}

std::vector<LoggedRequest> TestDriver::logOnce(const std::function<bool(const std::vector<LoggedRequest> &)> &done,
                                                std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto entries = log();
        // The log is read and tested before the deadline is looked at, so even a zero timeout
        // gives one look, and the caller gets the very entries done() last saw.
        if (done(entries) || std::chrono::steady_clock::now() >= deadline)
            return entries;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace qelt::test
