// What passes between the device object and the device's driver. Little-endian, as on
// every platform the driver runs on.
#pragma once

#include "win32api.h"

#include <bit>
#include <cstddef>

static_assert(std::endian::native == std::endian::little, "the layouts below are written in host order");

// The driver's device interface class.
inline constexpr GUID kTolvaneInterfaceClass = {
    0x50894FA4, 0x9206, 0x4A91, {0x87, 0x28, 0xCF, 0x6F, 0x26, 0x8F, 0x27, 0x1D}};
// The driver's vendor property set on IOCTL_KS_PROPERTY.
inline constexpr GUID kTolvaneVendorPropertySet = {
    0xF6D7C04D, 0xC5C3, 0x4181, {0x9E, 0xD7, 0x50, 0x4A, 0xBE, 0x0C, 0xDD, 0xFF}};

inline constexpr ULONG kVendorPropertyIdSupport = 0;
inline constexpr ULONG kVendorPropertyIdRequest = 7;

// Pass-through I/O control codes.
inline constexpr DWORD kPassThroughHostToDevice = 0x222429;
inline constexpr DWORD kPassThroughDeviceToHost = 0x22242E;

// Request block of the pass-through transport.
struct PassThroughBlock {
    DWORD reserved0;
    BYTE requestType;
    BYTE request;
    WORD value;
    WORD index;
    WORD length;
    BYTE reserved12[12];
};
static_assert(sizeof(PassThroughBlock) == 24);
static_assert(offsetof(PassThroughBlock, requestType) == 4);
static_assert(offsetof(PassThroughBlock, value) == 6);
static_assert(offsetof(PassThroughBlock, index) == 8);
static_assert(offsetof(PassThroughBlock, length) == 10);

// Input buffer of the kernel-streaming form: a property header, the request, and the data
// stage from offset 40 on (data[] runs past the struct for longer stages).
struct VendorRequestProperty {
    KSPROPERTY property;
    BYTE constant; // always 0x20
    BYTE request;
    WORD value;
    WORD index;
    BYTE reserved30[6];
    DWORD dataLength;
    BYTE data[1];
};
static_assert(sizeof(KSPROPERTY) == 24);
static_assert(offsetof(VendorRequestProperty, constant) == 24);
static_assert(offsetof(VendorRequestProperty, request) == 25);
static_assert(offsetof(VendorRequestProperty, value) == 26);
static_assert(offsetof(VendorRequestProperty, index) == 28);
static_assert(offsetof(VendorRequestProperty, dataLength) == 36);
static_assert(offsetof(VendorRequestProperty, data) == 40);

inline constexpr BYTE kVendorRequestConstant = 0x20;
