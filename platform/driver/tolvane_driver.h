// The stand-in for the device's kernel driver: lists the served USB devices as device
// interfaces and turns its I/O controls into USB control transfers on a transport.
#pragma once

#include "usb_transport.h"
#include "win32_kernel.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qelt::driver {

/** A USB model the driver serves. */
struct UsbModel {
    std::uint16_t vendorId;
    std::uint16_t productId;
};

/** The one place a transport's status becomes a Windows error code (ERROR_SUCCESS for Ok). */
DWORD windowsError(UsbStatus status);

/** "{50894fa4-9206-4a91-8728-cf6f268f271d}": braces, lower case. */
std::string guidText(const GUID &guid);

/** The interface path of a device under a class: \\?\usb#vid_xxxx&pid_xxxx#<instance>#{guid},
 * all lower case. */
std::string interfacePath(const UsbDeviceId &device, const GUID &interfaceClass);

/**
 * The driver over one transport. Each served device present on the transport appears twice,
 * under the driver's own class and under GUID_DEVINTERFACE_USB_DEVICE; both interfaces lead to
 * the same device, and both serve both request forms (the protocol as device/WireLayouts.h
 * defines it for the device object):
 * - IOCTL_KS_PROPERTY on the vendor property set: Id 0 with KSPROPERTY_TYPE_SETSUPPORT answers
 *   without a transfer; Id 7 with GET or SET carries one vendor request (0xC3 or 0x43).
 * - the two pass-through codes with a 24-byte block; the data stage travels in the output
 *   buffer.
 * Every opened handle gets a link of its own from the transport. An open reads the device out
 * of its path and asks the transport for it, without listing. Once a transfer on a handle has
 * timed out, every later request on that handle fails at once with ERROR_SEM_TIMEOUT, without
 * reaching the device.
 */
class TolvaneDriver final : public winapi::KernelDriver {
public:
    /** transport is not owned and must outlive the driver and every device it opened. */
    TolvaneDriver(UsbTransport &transport, std::vector<UsbModel> served);

    DWORD interfaces(std::vector<winapi::DeviceInterface> &list) override;
    /** Whatever access and sharing are asked for: every handle gets a link of its own. */
    DWORD open(std::string_view path, const winapi::OpenRequest &request,
               std::unique_ptr<winapi::KernelDevice> &device) override;

private:
    bool serves(const UsbDeviceId &device) const;
    /** Reads the device back out of a path the driver could have listed; false for any other text. */
    bool named(std::string_view path, UsbDeviceId &device) const;

    UsbTransport &transport_;
    std::vector<UsbModel> served_;
    const std::string classTexts_[2]; ///< of kInterfaceClass and GUID_DEVINTERFACE_USB_DEVICE, made once
};

} // namespace qelt::driver
