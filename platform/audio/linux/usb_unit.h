// The USB device that was read, as the Linux kernel knows it, and whether a sound system's device
// is that very unit: its IDs, and its place on the bus, never the model alone.
#pragma once

#include <cstdint>
#include <string>

namespace qelt::audio {

struct UsbUnit {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string name;       // the kernel's name of it, bus and ports: "1-2", "3-1.4"
    unsigned bus = 0;       // its bus and device number (usbfs's BBB/DDD); 0 when not known
    unsigned address = 0;
    std::string controller; // the host controller it hangs from ("0000:00:14.0"); empty when not known
};

/** The unit of that kernel name, with its numbers and controller read from sysfs below sysRoot
 * ("/sys"). False when the name is not a USB device's name or sysfs does not have it. */
bool LocateUsbUnit(const std::string &sysRoot, std::uint16_t vendorId, std::uint16_t productId,
                   const std::string &name, UsbUnit &unit);

/** How a sound system names the USB device behind one of its devices. */
struct UsbIdentity {
    std::uint16_t vendorId = 0;  // 0 when not said
    std::uint16_t productId = 0;
    std::string sysfsPath;       // "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/sound/card1"
    std::string busPath;         // udev's path: "pci-0000:00:14.0-usb-0:2:1.0"
    int alsaCard = -1;           // the ALSA card it plays on
};

/** Whether identity names unit. unitsAlsaCard is the ALSA card that is the unit (-1 when none is
 * known). IDs alone never match: another unit of the same model has the same. */
bool IsUnit(const UsbIdentity &identity, const UsbUnit &unit, int unitsAlsaCard);

/** "0x7a51" or "7a51" as a USB ID; 0 for anything else. */
std::uint16_t UsbIdOf(const std::string &text);

/** Reads at most limit bytes of a small file (sysfs, procfs); false when it cannot be opened. */
bool ReadSmallFile(const std::string &path, std::string &text, std::size_t limit = 4096);

/** A decimal number at the start of text (after blanks), up to a billion; false when there is none. */
bool LeadingNumber(const std::string &text, unsigned &value);

} // namespace qelt::audio
