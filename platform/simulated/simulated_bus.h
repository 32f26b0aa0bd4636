// A USB bus of simulated devices that play the firmware, for the tests and the demo. Every
// control is usable at any moment; links to a device that is gone answer NoDevice.
// Single-threaded.
#pragma once

#include "usb_transport.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qelt::simulated {

/**
 * The firmware of every simulated device: 0xC3/0x91 returns the register named by wIndex
 * (one byte), 0x43/0x90 writes its one data byte to the register named by wIndex, and a
 * standard GET_DESCRIPTOR (0x80, 6, 0x0100) returns the 18-byte device descriptor, cut to
 * wLength. Anything else stalls. The 65536 registers start at 0; only those written are kept.
 *
 * Controls that name an instance not plugged in do nothing (registerValue gives 0).
 */
class SimulatedBus final : public driver::UsbTransport {
public:
    SimulatedBus();
    ~SimulatedBus() override;

    SimulatedBus(const SimulatedBus &) = delete;
    SimulatedBus &operator=(const SimulatedBus &) = delete;

    /** Attaches a new device (registers 0). An instance already present is replaced, as if
     * unplugged first. instance: lower case, no '#'. */
    void plug(std::uint16_t vendorId, std::uint16_t productId, const std::string &instance);
    /** Detaches it: no longer enumerated, its open links answer NoDevice. */
    void unplug(const std::string &instance);
    bool isPlugged(const std::string &instance) const;

    void setRegister(const std::string &instance, std::uint16_t reg, std::uint8_t value);
    std::uint8_t registerValue(const std::string &instance, std::uint16_t reg) const;

    /** The next count opens fail with status (AccessDenied: no permission). */
    void refuseNextOpens(const std::string &instance, int count,
                         driver::UsbStatus status = driver::UsbStatus::AccessDenied);
    /** The next count transfers fail with status, whatever they ask. */
    void failNextTransfers(const std::string &instance, int count, driver::UsbStatus status);
    /** Register reads and writes (0x91, 0x90) of reg fail with status from now on; Ok ends it. */
    void failRegister(const std::string &instance, std::uint16_t reg, driver::UsbStatus status);
    /** While silent, the device completes no transfer: each ends with Timeout, after the wait
     * that setSilentWait sets. */
    void setSilent(const std::string &instance, bool silent);
    /** How long a transfer to a silent device takes before it times out, as a transport's
     * timeout would make it; none at first, which is what the tests want. */
    void setSilentWait(std::chrono::milliseconds wait);
    /** The device is served count more transfers, then unplugs itself right after the last one
     * (count 0: now). Later transfers on its links get NoDevice. */
    void vanishAfter(const std::string &instance, int count);

    /** Links opened and not yet destroyed. */
    std::size_t openLinks() const;

    std::vector<driver::UsbDeviceId> enumerate() override;
    driver::UsbStatus open(const driver::UsbDeviceId &device, std::unique_ptr<driver::UsbDeviceLink> &link) override;

    /** The 18-byte device descriptor a simulated device with these IDs returns. */
    static std::vector<std::uint8_t> deviceDescriptor(std::uint16_t vendorId, std::uint16_t productId);

private:
    struct Device;
    struct State;
    class Link;

    std::shared_ptr<State> state_; // shared with the links, which may outlive the bus
};

} // namespace qelt::simulated
