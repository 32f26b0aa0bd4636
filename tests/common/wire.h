// Request bytes built by hand, field by field, little-endian: the device code's layouts are
// what these tests check the driver against, so they must not come from there. Shared by the
// Linux suites and those under Wine.
#pragma once

#include "win32api.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes &b, std::uint16_t v)
{
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}

inline void put32(Bytes &b, std::uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        b.push_back(std::uint8_t(v >> shift));
}

// The I/O control codes and property flags as numbers, not from the platform's headers.
inline constexpr DWORD kIoctlKsProperty = 0x2F0003; // FILE_DEVICE_KS, METHOD_NEITHER
inline constexpr DWORD kIoctlToDevice = 0x222429;   // pass-through, data in the output buffer
inline constexpr DWORD kIoctlToHost = 0x22242E;     // pass-through, data back in the output buffer
inline constexpr std::uint32_t kKsGet = 0x1, kKsSet = 0x2, kKsSetSupport = 0x100;

// {F6D7C04D-C5C3-4181-9ED7-504ABE0CDDFF} as it lies in memory.
inline const Bytes kVendorSetBytes = {0x4D, 0xC0, 0xD7, 0xF6, 0xC3, 0xC5, 0x81, 0x41,
                                      0x9E, 0xD7, 0x50, 0x4A, 0xBE, 0x0C, 0xDD, 0xFF};

inline Bytes ksHeader(std::uint32_t id, std::uint32_t flags, const Bytes &set = kVendorSetBytes)
{
    Bytes b = set;
    put32(b, id);
    put32(b, flags);
    return b;
}

// The vendor request property: header, 0x20, request, value, index, six zeros, N, data, and
// zero padding up to size (0: no padding).
inline Bytes ksRequest(std::uint32_t flags, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                       std::uint32_t length, const Bytes &data = {}, std::size_t size = 0)
{
    Bytes b = ksHeader(7, flags);
    b.push_back(0x20);
    b.push_back(request);
    put16(b, value);
    put16(b, index);
    b.insert(b.end(), 6, 0);
    put32(b, length);
    b.insert(b.end(), data.begin(), data.end());
    if (b.size() < size)
        b.resize(size, 0);
    return b;
}

// The pass-through block: four zeros, type, request, value, index, length field, twelve zeros.
inline Bytes passThrough(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                         std::uint16_t length)
{
    Bytes b(4, 0);
    b.push_back(type);
    b.push_back(request);
    put16(b, value);
    put16(b, index);
    put16(b, length);
    b.insert(b.end(), 12, 0);
    return b;
}

// The driver's interface class {50894FA4-9206-4A91-8728-CF6F268F271D}, field by field, and the two
// classes as interface paths spell them: braces, lower case.
inline const GUID kDriverClass = {0x50894FA4, 0x9206, 0x4A91, {0x87, 0x28, 0xCF, 0x6F, 0x26, 0x8F, 0x27, 0x1D}};
inline const char kKsClassText[] = "{50894fa4-9206-4a91-8728-cf6f268f271d}";
inline const char kUsbClassText[] = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

// The supported models' hardware-ID fragments, written out.
inline const char kAlphaFragment[] = "vid_7a51&pid_1001";
inline const char kBetaFragment[] = "vid_7a51&pid_1002";
inline const char kGammaFragment[] = "vid_7a51&pid_1003";

inline std::string pathOf(const char *ids, const std::string &instance, const char *classText)
{
    return std::string("\\\\?\\usb#") + ids + "#" + instance + "#" + classText;
}
