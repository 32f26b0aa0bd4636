/*
 * Wraps a USB transport so that control transfers on the links it opens are passed on and then
 * logged with their data and status. RecordingTransport::open puts a Link around the inner link,
 * and the transport and its links share one Record, so the transfers of several devices form a
 * single log in the order they finish.
 */
#include "recording_transport.h"

namespace qelt::test {

using driver::UsbDeviceId;
using driver::UsbDeviceLink;
using driver::UsbSetup;
using driver::UsbStatus;

struct RecordingTransport::Record {
    std::deque<Transfer> transfers;
    std::uint64_t arrived = 0;
};

class RecordingTransport::Link final : public UsbDeviceLink {
public:
    Link(std::unique_ptr<UsbDeviceLink> inner, std::string instance, std::shared_ptr<Record> record)
        : inner_(std::move(inner)), instance_(std::move(instance)), record_(std::move(record))
    {
    }

    UsbStatus control(const UsbSetup &setup, std::uint8_t *data, std::size_t *transferred) override
    {
        // Bit 7 of the request type gives the direction: 0xC0 reads from the device, 0x40 writes
        // to it.
        const bool toHost = setup.requestType & 0x80;
        Transfer t{instance_, setup, {}, {}, UsbStatus::Ok};
        if (!toHost && setup.length != 0 && data != nullptr)
            t.dataOut.assign(data, data + setup.length);
        t.status = inner_->control(setup, data, transferred);
        // The count bounds the copy: a request for 64 bytes answered with 4 logs 4. A successful
        // read with a buffer therefore needs a non-null transferred.
        if (toHost && t.status == UsbStatus::Ok && data != nullptr)
            t.dataIn.assign(data, data + *transferred);
        ++record_->arrived;
        record_->transfers.push_back(std::move(t));
        // One entry goes in per call, so dropping one holds the limit: the 1025th transfer pushes
        // out the first, while arrived goes on to 1025.
        if (record_->transfers.size() > kKeptTransfers)
            record_->transfers.pop_front();
        // t has been moved from, so the status is read back from the log.
        return record_->transfers.back().status;
    }

private:
    std::unique_ptr<UsbDeviceLink> inner_;
    std::string instance_;
    std::shared_ptr<Record> record_;
};

RecordingTransport::RecordingTransport(driver::UsbTransport &inner)
    : inner_(inner), record_(std::make_shared<Record>())
{
}

std::vector<UsbDeviceId> RecordingTransport::enumerate()
{
    return inner_.enumerate();
}

UsbStatus RecordingTransport::open(const UsbDeviceId &device, std::unique_ptr<UsbDeviceLink> &link)
{
    std::unique_ptr<UsbDeviceLink> inner;
    const UsbStatus status = inner_.open(device, inner);
    // On failure the caller's link is left as it was.
    if (status == UsbStatus::Ok && inner != nullptr)
        link = std::make_unique<Link>(std::move(inner), device.instance, record_);
    return status;
}

const std::deque<Transfer> &RecordingTransport::transfers() const
{
    return record_->transfers;
}

void RecordingTransport::clearTransfers()
{
    // arrived keeps its count, so it can exceed what the log ever holds again.
    record_->transfers.clear();
}

std::uint64_t RecordingTransport::arrivedTransfers() const
{
    return record_->arrived;
}

} // namespace qelt::test
