// A transport in front of another that records the control transfers made on the links it
// opens: what reached a device, as the driver above sent it and the device answered.
#pragma once

#include "usb_transport.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace qelt::test {

/** One control transfer as it reached a device. */
struct Transfer {
    std::string instance;
    driver::UsbSetup setup;
    std::vector<std::uint8_t> dataOut; ///< host-to-device data stage as sent (setup.length bytes)
    std::vector<std::uint8_t> dataIn;  ///< device-to-host data stage as answered (empty on failure)
    driver::UsbStatus status;
};

class RecordingTransport final : public driver::UsbTransport {
public:
    /** inner is not owned and must outlive every link this opens. */
    explicit RecordingTransport(driver::UsbTransport &inner);

    std::vector<driver::UsbDeviceId> enumerate() override;
    driver::UsbStatus open(const driver::UsbDeviceId &device, std::unique_ptr<driver::UsbDeviceLink> &link) override;

    /** How many of the latest transfers are kept, so that a long run stays flat. */
    static constexpr std::size_t kKeptTransfers = 1024;
    /** The latest transfers (as many as are kept), oldest first, failed ones included. */
    const std::deque<Transfer> &transfers() const;
    void clearTransfers();
    /** Transfers made since the transport was, also those no longer kept. */
    std::uint64_t arrivedTransfers() const;

private:
    struct Record;
    class Link;

    driver::UsbTransport &inner_;
    std::shared_ptr<Record> record_; // shared with the links, which may outlive the transport
};

} // namespace qelt::test
