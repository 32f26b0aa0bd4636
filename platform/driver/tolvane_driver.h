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

/** The driver's own device interface class, {50894FA4-9206-4A91-8728-CF6F268F271D}. */
inline constexpr GUID kInterfaceClass = {
    0x50894FA4, 0x9206, 0x4A91, {0x87, 0x28, 0xCF, 0x6F, 0x26, 0x8F, 0x27, 0x1D}};
/** The vendor property set served on IOCTL_KS_PROPERTY, {F6D7C04D-C5C3-4181-9ED7-504ABE0CDDFF}. */
inline constexpr GUID kVendorPropertySet = {
    0xF6D7C04D, 0xC5C3, 0x4181, {0x9E, 0xD7, 0x50, 0x4A, 0xBE, 0x0C, 0xDD, 0xFF}};
inline constexpr ULONG kPropertyIdSetSupport = 0;
inline constexpr ULONG kPropertyIdVendorRequest = 7;
/** Pass-through I/O control codes. */
inline constexpr DWORD kIoctlPassThroughHostToDevice = 0x222429;
inline constexpr DWORD kIoctlPassThroughDeviceToHost = 0x22242E;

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
 * under kInterfaceClass and under GUID_DEVINTERFACE_USB_DEVICE; both interfaces lead to the
 * same device, and both serve both request forms:
 * - IOCTL_KS_PROPERTY on kVendorPropertySet: Id 0 with KSPROPERTY_TYPE_SETSUPPORT answers
 *   without a transfer; Id 7 with GET or SET carries one vendor request (0xC3 or 0x43).
 * - kIoctlPassThroughHostToDevice / kIoctlPassThroughDeviceToHost with a 24-byte block; the
 *   data stage travels in the output buffer.
 * Every opened handle gets a link of its own from the transport. An open reads the device out
 * of its path and asks the transport for it, without listing. Once a transfer on a handle has
 * timed out, every later request on that handle fails at once with ERROR_SEM_TIMEOUT, without
 * reaching the device.
 */
class TolvaneDriver final : public winapi::KernelDriver {
public:
    /** transport is not owned and must outlive the driver and every device it opened. */
    TolvaneDriver(UsbTransport &transport, std::vector<UsbModel> served);

    void interfaces(std::vector<winapi::DeviceInterface> &list) override;
    DWORD open(std::string_view path, std::unique_ptr<winapi::KernelDevice> &device) override;

private:
    bool serves(const UsbDeviceId &device) const;
    /** Reads the device back out of a path the driver could have listed; false for any other text. */
    bool named(std::string_view path, UsbDeviceId &device) const;

    UsbTransport &transport_;
    std::vector<UsbModel> served_;
    const std::string classTexts_[2]; ///< of kInterfaceClass and GUID_DEVINTERFACE_USB_DEVICE, made once
};

} // namespace qelt::driver
