/*
 * Passes opens through while noting the last device that succeeded, then reads the audio side for
 * that id; a mutex guards the note.
 */
#include "host_linux.h"

using qelt::driver::UsbDeviceId;
using qelt::driver::UsbStatus;

UsbStatus OpenedUnit::open(const UsbDeviceId &device, std::unique_ptr<qelt::driver::UsbDeviceLink> &link)
{
    const UsbStatus status = transport_.open(device, link);
    // A failed open keeps the earlier id, so last() may name a unit opened before.
    if (status == UsbStatus::Ok) {
        std::lock_guard lock(mutex_);
        last_ = device;
        opened_ = true;
    }
    return status;
}

bool OpenedUnit::last(UsbDeviceId &device) const
{
    std::lock_guard lock(mutex_);
    device = last_;
    return opened_;
}

THostSide LinuxHostReader::Read(const char *)
{
    UsbDeviceId device;
    if (!unit_.last(device))
        return {};
    if (host_ == nullptr)
        host_ = std::make_unique<qelt::audio::LinuxHost>();
    return host_->read(device.vendorId, device.productId, device.instance);
}
