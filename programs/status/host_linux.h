// qelt-status's view of the computer's side on Linux: the unit the transport last opened, read by
// ALSA and PipeWire.
#pragma once

#include "SignalPath.h"
#include "linux_host.h"
#include "usb_transport.h"

#include <memory>
#include <mutex>

// A transport that passes everything on and keeps the device it last opened: the unit a reading
// was made from, which no fragment search could tell from another unit of its model.
class OpenedUnit final : public qelt::driver::UsbTransport {
public:
    explicit OpenedUnit(qelt::driver::UsbTransport &transport) : transport_(transport) {}

    std::vector<qelt::driver::UsbDeviceId> enumerate() override { return transport_.enumerate(); }
    qelt::driver::UsbStatus open(const qelt::driver::UsbDeviceId &device,
                                 std::unique_ptr<qelt::driver::UsbDeviceLink> &link) override;

    // False before any device was opened.
    bool last(qelt::driver::UsbDeviceId &device) const;

private:
    qelt::driver::UsbTransport &transport_;
    mutable std::mutex mutex_;
    bool opened_ = false;
    qelt::driver::UsbDeviceId last_;
};

// Made on the first reading, so that a run that leaves the computer's side out does not start
// the PipeWire library at all.
class LinuxHostReader final : public THostReader {
public:
    explicit LinuxHostReader(const OpenedUnit &unit) : unit_(unit) {}
    THostSide Read(const char *hardwareId) override;
    /** Readable when the computer's side told of a change; -1 when nothing is followed. */
    int eventFd() const { return host_ != nullptr ? host_->eventFd() : -1; }
    void handleEvents()
    {
        if (host_ != nullptr)
            host_->handleEvents();
    }

private:
    const OpenedUnit &unit_;
    std::unique_ptr<qelt::audio::LinuxHost> host_;
};
