// The malformed requests a driver must refuse without reaching the device, and the error it
// gives for each. Both of our drivers play the device's driver, so one table serves both: the
// driver stand-in runs it in-process (tests/winapi), the test driver under Wine through
// DeviceIoControl (tests/wine/driver). The two give the same error for every case.
#pragma once

#include "wire.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct Refusal {
    const char *what;
    DWORD code;
    Bytes in;
    std::size_t inSize; // the first inSize bytes of in are handed over
    DWORD outSize;
    DWORD error;
};

inline Bytes withByte(Bytes b, std::size_t at, std::uint8_t value)
{
    b.at(at) = value;
    return b;
}

// Each case is a well-formed request with one thing wrong, the thing its name says: a driver
// that missed that one check would go on to the device.
inline std::vector<Refusal> refusals()
{
    const Bytes otherSet = withByte(kVendorSetBytes, 15, kVendorSetBytes[15] ^ 1);
    const Bytes read = ksRequest(kKsGet, 0x91, 0, 0xA4, 1, {}, 48);
    const Bytes readBlock = passThrough(0xC3, 0x91, 0, 0xA4, 0);
    return {
        {"no property", kIoctlKsProperty, {}, 0, 0, ERROR_INVALID_PARAMETER},
        {"short property", kIoctlKsProperty, ksHeader(0, kKsSetSupport), 23, 0, ERROR_INVALID_PARAMETER},
        {"unknown set", kIoctlKsProperty, ksHeader(0, kKsSetSupport, otherSet), 24, 0, ERROR_SET_NOT_FOUND},
        {"unknown set on a request", kIoctlKsProperty, ksHeader(7, kKsGet, otherSet), 24, 1, ERROR_SET_NOT_FOUND},
        {"unknown Id 1", kIoctlKsProperty, ksHeader(1, kKsGet), 24, 1, ERROR_NOT_FOUND},
        {"unknown Id 8", kIoctlKsProperty, withByte(read, 16, 8), 48, 1, ERROR_NOT_FOUND},
        {"set support read", kIoctlKsProperty, ksHeader(0, kKsGet), 24, 0, ERROR_INVALID_PARAMETER},
        {"set support with extra flags", kIoctlKsProperty, ksHeader(0, kKsSetSupport | kKsGet), 24, 0,
         ERROR_INVALID_PARAMETER},
        {"request with set-support flags", kIoctlKsProperty, ksRequest(kKsSetSupport, 0x91, 0, 0xA4, 1, {}, 48), 48,
         1, ERROR_INVALID_PARAMETER},
        {"request with GET and SET", kIoctlKsProperty, ksRequest(kKsGet | kKsSet, 0x91, 0, 0xA4, 1, {}, 48), 48, 1,
         ERROR_INVALID_PARAMETER},
        {"request with no flags", kIoctlKsProperty, ksRequest(0, 0x91, 0, 0xA4, 1, {}, 48), 48, 1,
         ERROR_INVALID_PARAMETER},
        {"request cut before its length", kIoctlKsProperty, read, 39, 1, ERROR_INVALID_PARAMETER},
        {"request without its constant", kIoctlKsProperty, withByte(read, 24, 0x21), 48, 1, ERROR_INVALID_PARAMETER},
        {"request with reserved bytes set", kIoctlKsProperty, withByte(read, 33, 1), 48, 1, ERROR_INVALID_PARAMETER},
        {"GET into a short output", kIoctlKsProperty, ksRequest(kKsGet, 0x91, 0, 0xA4, 2, {}, 48), 48, 1,
         ERROR_INSUFFICIENT_BUFFER},
        {"GET with no output", kIoctlKsProperty, read, 48, 0, ERROR_INSUFFICIENT_BUFFER},
        // Nine bytes to write, eight after the header; the output holds nine, as the device code
        // hands over, so only the input is short.
        {"SET with data beyond the input", kIoctlKsProperty, ksRequest(kKsSet, 0x90, 0, 0xA4, 9, {}, 48), 48, 9,
         ERROR_INVALID_PARAMETER},
        {"SET with data cut short", kIoctlKsProperty, ksRequest(kKsSet, 0x90, 0, 0xA4, 1, {0x05}), 40, 1,
         ERROR_INVALID_PARAMETER},
        {"SET longer than wLength holds", kIoctlKsProperty,
         ksRequest(kKsSet, 0x90, 0, 0xA4, 0x10000, Bytes(0x10000, 0)), 40 + 0x10000, 0, ERROR_INVALID_PARAMETER},
        {"SET of an absurd length", kIoctlKsProperty, ksRequest(kKsSet, 0x90, 0, 0xA4, 0xFFFFFFFF, {}, 48), 48, 0,
         ERROR_INVALID_PARAMETER},
        {"read block on the write code", kIoctlToDevice, readBlock, 24, 1, ERROR_INVALID_PARAMETER},
        {"write block on the read code", kIoctlToHost, passThrough(0x43, 0x90, 0, 0xA4, 0), 24, 1,
         ERROR_INVALID_PARAMETER},
        {"short block", kIoctlToHost, readBlock, 23, 1, ERROR_INVALID_PARAMETER},
        {"no block", kIoctlToHost, {}, 0, 1, ERROR_INVALID_PARAMETER},
        {"block with reserved head", kIoctlToHost, withByte(readBlock, 2, 1), 24, 1, ERROR_INVALID_PARAMETER},
        {"block with reserved tail", kIoctlToHost, withByte(readBlock, 23, 1), 24, 1, ERROR_INVALID_PARAMETER},
        {"length field beyond the output", kIoctlToHost, passThrough(0xC3, 0x91, 0, 0xA4, 2), 24, 1,
         ERROR_INSUFFICIENT_BUFFER},
        {"output longer than wLength holds", kIoctlToHost, readBlock, 24, 0x10000, ERROR_INVALID_PARAMETER},
        {"unknown code", 0x222428, readBlock, 24, 1, ERROR_INVALID_FUNCTION},
        {"code zero", 0, readBlock, 24, 1, ERROR_INVALID_FUNCTION},
    };
}
