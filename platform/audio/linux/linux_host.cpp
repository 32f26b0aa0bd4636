#include "linux_host.h"

#include "alsa_view.h"
#include "usb_unit.h"

#include <utility>

namespace qelt::audio {

LinuxHost::LinuxHost(std::string procRoot, std::string sysRoot)
    : procRoot_(std::move(procRoot)), sysRoot_(std::move(sysRoot))
{
}

THostSide LinuxHost::read(std::uint16_t vendorId, std::uint16_t productId, const std::string &name)
{
    THostSide host;
    UsbUnit unit;
    // Without sysfs the unit keeps its IDs and name: a sound system may still name it by its port.
    if (!LocateUsbUnit(sysRoot_, vendorId, productId, name, unit))
        unit = {vendorId, productId, name, 0, 0, {}};
    const int card = alsa::ReadAlsa(procRoot_, unit, host);
    if (pipewire_.connect())
        pipewire_.settle();
    pipewire_.fill(unit, card, host);
    return host;
}

} // namespace qelt::audio
