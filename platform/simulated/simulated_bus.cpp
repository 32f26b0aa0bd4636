/*
 * Keeps a USB bus in memory and answers transfers from it. The bus and its links share one State,
 * so a link goes on working, and counting itself, after the bus is destroyed. The control methods
 * look a device up by instance and set fields on it; a link reads those fields at each transfer to
 * decide between a timeout, a set failure and the register firmware. A device that leaves the bus
 * is marked absent as well as erased from the list, which is how links that still hold it find
 * out. Nothing here locks, so bus and links belong on one thread.
 */
#include "simulated_bus.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace qelt::simulated {

using driver::UsbDeviceId;
using driver::UsbDeviceLink;
using driver::UsbSetup;
using driver::UsbStatus;

namespace {

// A device's registers: a firmware has a few in use out of 65536, so only written ones are kept,
// side by side in one block.
class Registers {
public:
    std::uint8_t get(std::uint16_t reg) const
    {
        for (const auto &[r, value] : values_)
            if (r == reg)
                return value;
        return 0;
    }
    // Overwrites in place, so a register has at most one entry and the first match in get is its
    // current value.
    void set(std::uint16_t reg, std::uint8_t value)
    {
        for (auto &[r, v] : values_)
            if (r == reg) {
                v = value;
                return;
            }
        values_.emplace_back(reg, value);
    }

private:
    std::vector<std::pair<std::uint16_t, std::uint8_t>> values_;
};

} // namespace

struct SimulatedBus::Device {
    std::uint16_t vendorId;
    std::uint16_t productId;
    std::string instance;
    Registers registers;
    // Cleared when the device leaves the list. Links keep the Device itself alive, so this flag,
    // not the object's lifetime, tells them it is gone.
    bool present = true;
    int refusedOpens = 0;
    UsbStatus refusal = UsbStatus::AccessDenied;
    int failedTransfers = 0;
    UsbStatus failure = UsbStatus::Failed;
    std::vector<std::pair<std::uint16_t, UsbStatus>> failingRegisters;
    // Counts down only while above 0, so reaching 0 removes the device once.
    int transfersUntilGone = -1; // -1: stays
    bool silent = false;

    // Null means the register is not set to fail. The pointer goes into the vector and is good
    // only until failRegister changes it.
    const UsbStatus *failingRegister(std::uint16_t reg) const
    {
        for (const auto &[r, status] : failingRegisters)
            if (r == reg)
                return &status;
        return nullptr;
    }
};

// Owned jointly by the bus and its links, because a link's destructor still writes openLinks when
// the bus may be gone.
struct SimulatedBus::State {
    std::vector<std::shared_ptr<Device>> devices; // plug order
    std::size_t openLinks = 0;
    std::chrono::milliseconds silentWait{0};

    std::shared_ptr<Device> find(const std::string &instance) const
    {
        for (const auto &d : devices)
            if (d->instance == instance)
                return d;
        return nullptr;
    }

    // Marks before erasing: the erase drops the list's reference, after which a device held only
    // by links can no longer be reached from here.
    void remove(const std::string &instance)
    {
        for (auto &d : devices)
            if (d->instance == instance)
                d->present = false;
        std::erase_if(devices, [&](const auto &d) { return d->instance == instance; });
    }
};

namespace {

// The top bit of a USB request type is the direction: 0xC3 brings data in from the device, and
// 0x43, the same without that bit, sends data out.
constexpr std::uint8_t kReadType = 0xC3, kReadRequest = 0x91;
constexpr std::uint8_t kWriteType = 0x43, kWriteRequest = 0x90;
constexpr std::uint8_t kStandardIn = 0x80, kGetDescriptor = 6;
// The setup packet's wValue: descriptor type 1 in the high byte, index 0 in the low byte.
constexpr std::uint16_t kDeviceDescriptor = 0x0100;

// Leaves the length out of account, so a two-byte write to a failing register gets that register's
// status rather than the firmware's Stall.
bool isRegisterRequest(const UsbSetup &s)
{
    return (s.requestType == kReadType && s.request == kReadRequest) ||
           (s.requestType == kWriteType && s.request == kWriteRequest);
}

// Copies the shorter of the descriptor and the requested length: 8 gives the first 8 bytes, 64
// gives all 18. At length 0, data is not touched and may be null.
std::size_t describe(std::uint16_t vendorId, std::uint16_t productId, std::uint16_t length,
                                       std::uint8_t *data)
{
    const auto descriptor = SimulatedBus::deviceDescriptor(vendorId, productId);
    const std::size_t n = std::min<std::size_t>(descriptor.size(), length);
    if (n != 0)
        std::memcpy(data, descriptor.data(), n);
    return n;
}

// Sets transferred only along with Ok. A read of 4 bytes still returns one, while a read of 0
// bytes or a write of 2 falls through to Stall.
UsbStatus firmware(Registers &registers, std::uint16_t vendorId, std::uint16_t productId,
                   const UsbSetup &s, std::uint8_t *data, std::size_t *transferred)
{
    if (s.requestType == kReadType && s.request == kReadRequest && s.length >= 1) {
        data[0] = registers.get(s.index);
        *transferred = 1;
        return UsbStatus::Ok;
    }
    if (s.requestType == kWriteType && s.request == kWriteRequest && s.length == 1) {
        registers.set(s.index, data[0]);
        *transferred = 1;
        return UsbStatus::Ok;
    }
    if (s.requestType == kStandardIn && s.request == kGetDescriptor && s.value == kDeviceDescriptor) {
        *transferred = describe(vendorId, productId, s.length, data);
        return UsbStatus::Ok;
    }
    return UsbStatus::Stall;
}

} // namespace

class SimulatedBus::Link final : public UsbDeviceLink {
public:
    Link(const std::shared_ptr<State> &state, const std::shared_ptr<Device> &device)
        : state_(state), device_(device)
    {
        ++state_->openLinks;
    }
    ~Link() override { --state_->openLinks; }

    UsbStatus control(const UsbSetup &setup, std::uint8_t *data, std::size_t *transferred) override
    {
        *transferred = 0;
        return serve(setup, data, transferred);
    }

private:
    // The order of the checks is the precedence: gone, silent, counted failures, failing register,
    // firmware. A silent device therefore uses up none of its counted failures; they are still
    // pending when it answers again.
    UsbStatus serve(const UsbSetup &setup, std::uint8_t *data, std::size_t *transferred)
    {
        Device &d = *device_;
        if (!d.present)
            return UsbStatus::NoDevice;
        UsbStatus status;
        if (d.silent) {
            // Only the demo waits.
            if (state_->silentWait.count() > 0)
                std::this_thread::sleep_for(state_->silentWait);
            status = UsbStatus::Timeout;
        } else if (d.failedTransfers > 0) {
            --d.failedTransfers;
            status = d.failure;
        } else if (const UsbStatus *failing = isRegisterRequest(setup) ? d.failingRegister(setup.index) : nullptr) {
            status = *failing;
        } else {
            status = firmware(d.registers, d.vendorId, d.productId, setup, data, transferred);
        }
        if (status != UsbStatus::Ok)
            *transferred = 0;
        // Runs after the outcome is settled, so the last transfer is still served, and failed ones
        // count too. With 2 left, the first transfer makes it 1, the second makes it 0 and removes
        // the device, and the third gets NoDevice. The link's own reference keeps the instance
        // string valid while remove erases the list entry.
        if (d.transfersUntilGone > 0 && --d.transfersUntilGone == 0)
            state_->remove(d.instance);
        return status;
    }

    std::shared_ptr<State> state_;
    std::shared_ptr<Device> device_;
};

SimulatedBus::SimulatedBus() : state_(std::make_shared<State>()) {}

SimulatedBus::~SimulatedBus()
{
    // Links still open outlive the bus; their devices are gone with it.
    for (auto &d : state_->devices)
        d->present = false;
}

// A replacement is a new Device at the end of the plug order, so links to the old one never reach
// its registers.
void SimulatedBus::plug(std::uint16_t vendorId, std::uint16_t productId, const std::string &instance)
{
    state_->remove(instance);
    auto device = std::make_shared<Device>();
    device->vendorId = vendorId;
    device->productId = productId;
    device->instance = instance;
    state_->devices.push_back(std::move(device));
}

void SimulatedBus::unplug(const std::string &instance)
{
    state_->remove(instance);
}

bool SimulatedBus::isPlugged(const std::string &instance) const
{
    return state_->find(instance) != nullptr;
}

void SimulatedBus::setRegister(const std::string &instance, std::uint16_t reg, std::uint8_t value)
{
    if (auto d = state_->find(instance))
        d->registers.set(reg, value);
}

std::uint8_t SimulatedBus::registerValue(const std::string &instance, std::uint16_t reg) const
{
    auto d = state_->find(instance);
    return d ? d->registers.get(reg) : 0;
}

// A new call replaces the count left over from an earlier one; 0 or less cancels it.
void SimulatedBus::refuseNextOpens(const std::string &instance, int count, UsbStatus status)
{
    if (auto d = state_->find(instance)) {
        d->refusedOpens = std::max(count, 0);
        d->refusal = status;
    }
}

void SimulatedBus::failNextTransfers(const std::string &instance, int count, UsbStatus status)
{
    if (auto d = state_->find(instance)) {
        d->failedTransfers = std::max(count, 0);
        d->failure = status;
    }
}

// The old entry goes first, which keeps one status per register and makes Ok simply a removal.
void SimulatedBus::failRegister(const std::string &instance, std::uint16_t reg, UsbStatus status)
{
    auto d = state_->find(instance);
    if (!d)
        return;
    std::erase_if(d->failingRegisters, [&](const auto &f) { return f.first == reg; });
    if (status != UsbStatus::Ok)
        d->failingRegisters.emplace_back(reg, status);
}

void SimulatedBus::setSilent(const std::string &instance, bool silent)
{
    if (auto d = state_->find(instance))
        d->silent = silent;
}

// One wait for the whole bus, not one per device.
void SimulatedBus::setSilentWait(std::chrono::milliseconds wait)
{
    state_->silentWait = wait;
}

// Zero is handled here because the countdown in Link::serve acts only on values above 0.
void SimulatedBus::vanishAfter(const std::string &instance, int count)
{
    auto d = state_->find(instance);
    if (!d)
        return;
    if (count <= 0)
        state_->remove(instance);
    else
        d->transfersUntilGone = count;
}

std::size_t SimulatedBus::openLinks() const
{
    return state_->openLinks;
}

// Needs no check of present, since remove erases a device from the list in the same call that
// marks it.
std::vector<UsbDeviceId> SimulatedBus::enumerate()
{
    std::vector<UsbDeviceId> present;
    for (const std::shared_ptr<Device> &d : state_->devices)
        present.push_back({d->vendorId, d->productId, d->instance});
    return present;
}

// The IDs must match as well as the instance, so an entry listed before another product was
// plugged in under that instance gives NoDevice, and uses up no refusal. On failure link is left
// as it was.
UsbStatus SimulatedBus::open(const UsbDeviceId &device, std::unique_ptr<UsbDeviceLink> &link)
{
    // Looked at in place; only the link takes a reference.
    for (const std::shared_ptr<Device> &d : state_->devices) {
        if (d->instance != device.instance)
            continue;
        if (d->vendorId != device.vendorId || d->productId != device.productId)
            return UsbStatus::NoDevice;
        if (d->refusedOpens > 0) {
            --d->refusedOpens;
            return d->refusal;
        }
        link = std::make_unique<Link>(state_, d);
        return UsbStatus::Ok;
    }
    return UsbStatus::NoDevice;
}

// The IDs go low byte first, as USB sends them: 0x1234 becomes 0x34, 0x12.
std::vector<std::uint8_t> SimulatedBus::deviceDescriptor(std::uint16_t vendorId, std::uint16_t productId)
{
    return {
        18, 1,           // bLength, bDescriptorType (device)
        0x00, 0x02,      // bcdUSB 2.00
        0xEF, 0x02, 0x01, // class, subclass, protocol: interface association, as audio devices use
        64,              // bMaxPacketSize0
        std::uint8_t(vendorId), std::uint8_t(vendorId >> 8),
        std::uint8_t(productId), std::uint8_t(productId >> 8),
        0x00, 0x01,      // bcdDevice 1.00
        1, 2, 0,         // manufacturer and product strings, no serial number
        1,               // bNumConfigurations
    };
}

} // namespace qelt::simulated
