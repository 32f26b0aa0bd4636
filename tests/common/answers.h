// What a driver answers to well-formed requests, and the control transfer each one makes. Both of
// our drivers play the device's driver over firmware that behaves alike, so one table serves both:
// the driver stand-in runs it in-process over the simulated bus (tests/winapi), the test driver
// under Wine through DeviceIoControl (tests/wine/driver). Each fixture sets register 0xA6 to 0x5A
// first, and afterwards finds the registers as storedAfterAnswers() says.
#pragma once

#include "wire.h"

#include <cstdint>
#include <vector>

inline constexpr std::uint16_t kAnsweredRegister = 0xA6;
inline constexpr std::uint8_t kAnsweredValue = 0x5A;

// The device descriptor both firmwares give for an Alpha.
inline const Bytes kAlphaDescriptor = {18, 1, 0x00, 0x02, 0xEF, 0x02, 0x01, 64, 0x51,
                                       0x7A, 0x01, 0x10, 0x00, 0x01, 1, 2, 0, 1};

struct Answer {
    const char *what;
    DWORD code;
    Bytes in;
    Bytes out; // the output buffer as handed over
    // the transfer at the device
    std::uint8_t type, request;
    std::uint16_t value, index, length;
    Bytes dataOut;
    bool stalls;
    // back at the caller
    DWORD error;
    DWORD returned;
    Bytes outAfter;
};

inline Bytes cutTo(const Bytes &b, std::size_t kept, std::size_t size)
{
    Bytes cut(b.begin(), b.begin() + std::ptrdiff_t(kept));
    cut.resize(size, 0);
    return cut;
}

inline std::vector<Answer> answers()
{
    return {
        {"KS read of register 0xA6", kIoctlKsProperty, ksRequest(kKsGet, 0x91, 0, 0xA6, 1, {0}, 48), {0x00}, 0xC3,
         0x91, 0, 0xA6, 1, {}, false, ERROR_SUCCESS, 1, {kAnsweredValue}},
        {"KS write of register 0x10", kIoctlKsProperty, ksRequest(kKsSet, 0x90, 0, 0x10, 1, {0x37}, 48), {0x37}, 0x43,
         0x90, 0, 0x10, 1, {0x37}, false, ERROR_SUCCESS, 0, {0x37}},
        {"KS write of three bytes, fields little-endian", kIoctlKsProperty,
         ksRequest(kKsSet, 0x12, 0x1234, 0xBEEF, 3, {0xDE, 0xAD, 0xBE}, 50), {0, 0, 0}, 0x43, 0x12, 0x1234, 0xBEEF, 3,
         {0xDE, 0xAD, 0xBE}, true, ERROR_GEN_FAILURE, 0, {0, 0, 0}},
        {"KS read with no data stage", kIoctlKsProperty, ksRequest(kKsGet, 0x01, 0, 0, 0, {}, 48), {}, 0xC3, 0x01, 0,
         0, 0, {}, true, ERROR_GEN_FAILURE, 0, {}},
        {"pass-through read of register 0xA6", kIoctlToHost, passThrough(0xC3, 0x91, 0, 0xA6, 0), {0x00}, 0xC3, 0x91,
         0, 0xA6, 1, {}, false, ERROR_SUCCESS, 1, {kAnsweredValue}},
        {"pass-through write, data in the output buffer", kIoctlToDevice, passThrough(0x43, 0x90, 0x0102, 0x0304, 0),
         {0x07}, 0x43, 0x90, 0x0102, 0x0304, 1, {0x07}, false, ERROR_SUCCESS, 0, {0x07}},
        {"descriptor probe", kIoctlToHost, passThrough(0x80, 6, 0x0100, 1, 18), Bytes(18, 0), 0x80, 6, 0x0100, 1, 18,
         {}, false, ERROR_SUCCESS, 18, kAlphaDescriptor},
        {"descriptor cut by the length field", kIoctlToHost, passThrough(0x80, 6, 0x0100, 0, 8), Bytes(18, 0), 0x80, 6,
         0x0100, 0, 8, {}, false, ERROR_SUCCESS, 8, cutTo(kAlphaDescriptor, 8, 18)},
        {"configuration descriptor stalls", kIoctlToHost, passThrough(0x80, 6, 0x0200, 0, 9), Bytes(9, 0), 0x80, 6,
         0x0200, 0, 9, {}, true, ERROR_GEN_FAILURE, 0, Bytes(9, 0)},
        {"read with the wrong recipient stalls", kIoctlToHost, passThrough(0xC0, 0x91, 0, 0xA6, 0), {0x00}, 0xC0,
         0x91, 0, 0xA6, 1, {}, true, ERROR_GEN_FAILURE, 0, {0x00}},
        {"two-byte write stalls", kIoctlToDevice, passThrough(0x43, 0x90, 0, 0x11, 0), {0x01, 0x02}, 0x43, 0x90, 0,
         0x11, 2, {0x01, 0x02}, true, ERROR_GEN_FAILURE, 0, {0x01, 0x02}},
    };
}

struct StoredRegister {
    std::uint16_t reg;
    std::uint8_t value;
};

// What the writes of answers() leave: the two that got through, and none of those that stalled.
inline std::vector<StoredRegister> storedAfterAnswers()
{
    return {{0x10, 0x37}, {0x0304, 0x07}, {0x11, 0x00}, {0xBEEF, 0x00}};
}
