// The unit that was read, as the kernel knows it, and which of a sound system's devices is that very
// unit: by its place on the bus, never by its model alone.
#include "usb_unit.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using qelt::audio::IsUnit;
using qelt::audio::LocateUsbUnit;
using qelt::audio::UsbIdentity;
using qelt::audio::UsbUnit;

// Bus 1, port 2, device address 5. The name gives the place on the bus, while the address is just
// the number read from devnum.
const UsbUnit kBeta = {0x7a51, 0x1002, "1-2", 1, 5, "0000:00:14.0"};
// Same IDs as kBeta, so only the place tells the two apart: 3-1.4 is port 4 of a hub on port 1 of
// bus 3.
const UsbUnit kBetaBehindAHub = {0x7a51, 0x1002, "3-1.4", 3, 7, "0000:00:1a.0"};
const char kSysfs[] = "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/sound/card1";
// Carries the controller and the port chain (2) but not the bus number, so the controller has to
// match as well as the port.
const char kBusPath[] = "pci-0000:00:14.0-usb-0:2:1.0";

TEST(UsbUnit, IsTheDeviceItsIdentityNames)
{
    // An identity holds vendor, product, sysfs path, bus path and ALSA card, with -1 for a card
    // not known. When both cards are known they decide: card 2 against 1 is refused although both
    // paths match. With the unit's card at -1, the bus path decides instead. IDs of 0 do not rule
    // a unit out, but matching IDs without a place are not enough.
    const struct {
        const char *what;
        UsbIdentity identity;
        UsbUnit unit;
        int unitsCard;
        bool is;
    } cases[] = {
        {"its sysfs path", {0x7a51, 0x1002, kSysfs, "", -1}, kBeta, -1, true},
        {"its sysfs path without IDs", {0, 0, kSysfs, "", -1}, kBeta, -1, true},
        {"a unit behind a hub at the hub's port",
         {0x7a51, 0x1002, "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3/1-2.3:1.0/sound/card2", "", -1}, kBeta, -1,
         false},
        {"its place behind a hub",
         {0x7a51, 0x1002, "/devices/pci0000:00/0000:00:1a.0/usb3/3-1/3-1.4/3-1.4:1.0/sound/card2", "", -1},
         kBetaBehindAHub, -1, true},
        {"another model at its place", {0x7a51, 0x1003, kSysfs, "", -1}, kBeta, -1, false},
        {"its bus path", {0x7a51, 0x1002, "", kBusPath, -1}, kBeta, -1, true},
        {"a bus path on another controller", {0x7a51, 0x1002, "", "pci-0000:00:1a.0-usb-0:2:1.0", -1}, kBeta, -1, false},
        {"a bus path at another port", {0x7a51, 0x1002, "", "pci-0000:00:14.0-usb-0:3:1.0", -1}, kBeta, -1, false},
        {"a bus path behind a hub", {0x7a51, 0x1002, "", "pci-0000:00:1a.0-usb-0:1.4:1.0", -1}, kBetaBehindAHub, -1,
         true},
        {"a platform controller's bus path",
         {0x7a51, 0x1002, "", "platform-xhci-hcd.0.auto-usb-0:2:1.0", -1},
         {0x7a51, 0x1002, "1-2", 1, 5, "xhci-hcd.0.auto"}, -1, true},
        {"a bus path cut short", {0x7a51, 0x1002, "", "pci-0000:00:14.0-usb-0:2", -1}, kBeta, -1, false},
        {"its ALSA card", {0x7a51, 0x1002, "", "", 1}, kBeta, 1, true},
        {"another ALSA card, whatever its path says", {0x7a51, 0x1002, kSysfs, kBusPath, 2}, kBeta, 1, false},
        {"an ALSA card where the unit's is not known", {0x7a51, 0x1002, "", kBusPath, 2}, kBeta, -1, true},
        {"its IDs alone", {0x7a51, 0x1002, "", "", -1}, kBeta, -1, false},
        {"nothing", {}, kBeta, -1, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsUnit(c.identity, c.unit, c.unitsCard), c.is) << c.what;
}

TEST(UsbUnit, IsReadFromSysfsByItsName)
{
    // mkdtemp writes over the six X's in place, so the string has to be mutable.
    std::string name = (fs::temp_directory_path() / "qelt-sys-XXXXXX").string();
    const fs::path root = mkdtemp(name.data());
    const fs::path device = root / "devices/pci0000:00/0000:00:14.0/usb1/1-2";
    fs::create_directories(device);
    std::ofstream(device / "busnum") << "1\n";
    std::ofstream(device / "devnum") << "5\n";
    fs::create_directories(root / "bus/usb/devices");
    // The target is relative to the link's own directory, three levels below root. The
    // controller's address stands only in this target, as the directory above usb1, so it can be
    // learned only by following the link.
    fs::create_directory_symlink("../../../devices/pci0000:00/0000:00:14.0/usb1/1-2", root / "bus/usb/devices/1-2");

    UsbUnit unit;
    // The tree holds no ID files, so the IDs come from the caller. A failure stops here, before
    // the checks below read an unfilled unit.
    ASSERT_TRUE(LocateUsbUnit(root, 0x7a51, 0x1002, "1-2", unit));
    EXPECT_EQ(unit.bus, 1u);
    EXPECT_EQ(unit.address, 5u);
    EXPECT_EQ(unit.controller, "0000:00:14.0");
    EXPECT_EQ(unit.name, "1-2");

    // Only a USB device's name becomes a path; one sysfs does not have is no unit.
    for (const char *other : {"1-3", "../../..", "usb1", "1-2/../1-2", "", "1-", "-2", "1-2.", "1-2:1.0"})
        EXPECT_FALSE(LocateUsbUnit(root, 0x7a51, 0x1002, other, unit)) << other;
    // Opening truncates the file, and the temporary stream closes at the end of the statement, so
    // the next call reads only the new text. Name and link are still good, leaving the unparsable
    // number as the sole reason to refuse.
    std::ofstream(device / "devnum") << "five\n";
    EXPECT_FALSE(LocateUsbUnit(root, 0x7a51, 0x1002, "1-2", unit));
    fs::remove_all(root);
}

} // namespace
