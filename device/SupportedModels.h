// The supported models: one row each in SupportedModels.cpp, with its USB IDs and the name the
// window shows; the hardware-ID fragment is made of the IDs. Every other place (the window's
// search, qelt-status, the driver's served list, and through their tests the udev rule and the
// metainfo) takes the models from that table, and its size from std::size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The IDs by name, for the rows and for whatever must name one model (the demo's scenario).
#define QELT_VENDOR_ID 0x7a51
#define QELT_PRODUCT_ID_ALPHA 0x1001
#define QELT_PRODUCT_ID_BETA 0x1002
#define QELT_PRODUCT_ID_GAMMA 0x1003

struct TSupportedDevice {
    char hardwareId[20]; // "vid_7a51&pid_1001", as device interface paths carry it
    char name[20];       // "Alpha"
    std::uint16_t vendorId;
    std::uint16_t productId;
};

// The rows. The window's search tries them in turn, beginning with row 1; a device object's
// fragment is row 0's until it is given another.
extern const std::span<const TSupportedDevice> SupportedDevices;

// A row of the table: the fragment "vid_" and "&pid_", each followed by the four lower-case hex
// digits of its ID.
template <std::size_t N>
constexpr TSupportedDevice SupportedDevice(std::uint16_t vendorId, std::uint16_t productId, const char (&name)[N])
{
    static_assert(N <= sizeof TSupportedDevice{}.name, "a name fits its field with its NUL");
    TSupportedDevice row{};
    const char form[] = "vid_0000&pid_0000";
    const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i + 1 < sizeof form; ++i)
        row.hardwareId[i] = form[i];
    for (int i = 0; i < 4; ++i) {
        row.hardwareId[4 + i] = digits[(vendorId >> (12 - 4 * i)) & 0xF];
        row.hardwareId[13 + i] = digits[(productId >> (12 - 4 * i)) & 0xF];
    }
    for (std::size_t i = 0; i < N; ++i)
        row.name[i] = name[i];
    row.vendorId = vendorId;
    row.productId = productId;
    return row;
}
