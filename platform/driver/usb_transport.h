/**
 * @file usb_transport.h
 * The seam under the driver stand-in: how it reaches USB devices. One
 * implementation simulates the firmware (tests, demo), another uses libusb
 * (real devices on Linux).
 */
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qelt::driver {

/** How long one control transfer may take before it ends with Timeout. A working device answers
 * a one-byte control transfer within a few milliseconds, and the window waits for every transfer,
 * so a device that stops answering must cost little more than this. */
inline constexpr std::chrono::milliseconds kControlTimeout{100};

/** A USB control transfer's setup packet; length is wLength, the data stage's size. */
struct UsbSetup {
    std::uint8_t requestType;
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t index;
    std::uint16_t length;
};

/** How a transfer or an open ended, in the transport's own terms; the driver maps these to
 * Windows error codes in one place. */
enum class UsbStatus { Ok, NoDevice, Stall, Timeout, AccessDenied, Failed };

/** One present USB device. instance is unique per port (bus and port path, or serial), so the
 * same model on another port gets another interface path. Lower case, no '#'. */
struct UsbDeviceId {
    std::uint16_t vendorId;
    std::uint16_t productId;
    std::string instance;
};

/** An opened USB device. */
class UsbDeviceLink {
public:
    virtual ~UsbDeviceLink() = default;
    /** One control transfer. data holds setup.length bytes: sent for host-to-device, filled
     * for device-to-host. *transferred is the data stage's actual size. */
    virtual UsbStatus control(const UsbSetup &setup, std::uint8_t *data, std::size_t *transferred) = 0;
};

class UsbTransport {
public:
    virtual ~UsbTransport() = default;
    /** The devices present now (a fresh look each call). */
    virtual std::vector<UsbDeviceId> enumerate() = 0;
    /** Opens the device at device.instance if it is still that model (both IDs); on Ok, link
     * is set. NoDevice when nothing, or another model, is there. */
    virtual UsbStatus open(const UsbDeviceId &device, std::unique_ptr<UsbDeviceLink> &link) = 0;
};

} // namespace qelt::driver
