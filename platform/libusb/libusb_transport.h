// The transport to real USB devices on Linux, through libusb.
#pragma once

#include "usb_transport.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct libusb_device;

namespace qelt::libusb {

class Context;

// Lists and opens USB devices with libusb. The libusb context is made on first use, not at
// construction, so a test can set up an emulated bus before libusb looks at it; it is shared
// by every transport and link alive and released with the last of them. Opening claims no
// interface and detaches no kernel driver: vendor requests need neither, and the audio
// driver keeps playing.
class LibusbTransport final : public driver::UsbTransport {
public:
    // timeout bounds each control transfer; a device that never answers fails with Timeout.
    explicit LibusbTransport(std::chrono::milliseconds timeout = driver::kControlTimeout);
    ~LibusbTransport() override;

    LibusbTransport(const LibusbTransport &) = delete;
    LibusbTransport &operator=(const LibusbTransport &) = delete;

    std::vector<driver::UsbDeviceId> enumerate() override;
    driver::UsbStatus open(const driver::UsbDeviceId &device, std::unique_ptr<driver::UsbDeviceLink> &link) override;

private:
    std::shared_ptr<Context> context();
    template <class Visit> void walk(Context &context, Visit visit);
    void reportRefused(libusb_device *device, const std::string &instance, int error);

    std::chrono::milliseconds timeout_;
    std::shared_ptr<Context> context_;
    std::mutex walking_; // the refused devices are shared by calls on any thread
    std::set<std::pair<int, int>> refused_; // bus and address of each device whose open was refused
};

} // namespace qelt::libusb
