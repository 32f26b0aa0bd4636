// A USB bus emulated with umockdev: device records for libusb to list and open, and an ioctl
// handler per device node that plays the firmware behind usbfs.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace qelt::test {

using SetupBytes = std::array<std::uint8_t, 8>;

// What the firmware does with the control URBs it is sent.
enum class Behaviour {
    Answer, // vendor register requests and GET_DESCRIPTOR; stalls anything else
    Stall,  // stalls every request
    Silent, // never completes a URB, until the host discards it
};

// The firmware of one plugged device. The handler runs on umockdev's thread, so every access
// goes through the mutex.
class Firmware {
public:
    Firmware(std::vector<std::uint8_t> deviceDescriptor, std::vector<std::uint8_t> configDescriptor);
    ~Firmware();

    void setBehaviour(Behaviour behaviour);
    void setRegister(std::uint16_t reg, std::uint8_t value);
    std::uint8_t reg(std::uint16_t reg);
    // Setup packets of every control URB submitted, as they arrived.
    std::vector<SetupBytes> setups();

private:
    friend class EmulatedBus;
    static int onIoctl(UMockdevIoctlBase *handler, UMockdevIoctlClient *client, void *self);
    void submit(UMockdevIoctlClient *client);
    void reap(UMockdevIoctlClient *client);
    void discard(UMockdevIoctlClient *client);
    // Plays one control request: the data stage's length, or -1 for a stall.
    int play(const SetupBytes &setup, std::uint8_t *data, std::size_t room);

    const std::vector<std::uint8_t> deviceDescriptor_;
    const std::vector<std::uint8_t> configDescriptor_;
    std::mutex mutex_;
    Behaviour behaviour_ = Behaviour::Answer;
    bool unplugged_ = false;
    std::map<std::uint16_t, std::uint8_t> registers_;
    std::vector<SetupBytes> setups_;
    std::deque<UMockdevIoctlData *> inFlight_; // owned references
    std::deque<UMockdevIoctlData *> reapable_; // owned references
    UMockdevIoctlBase *handler_ = nullptr;
    std::string syspath_;
};

// The device descriptor of a full-speed device with one configuration.
std::vector<std::uint8_t> deviceDescriptor(std::uint16_t vendorId, std::uint16_t productId, std::uint8_t deviceClass = 0);
// A configuration descriptor with one interface of that class and no endpoints.
std::vector<std::uint8_t> configDescriptor(std::uint8_t interfaceClass);

// Made before the transport (libusb must start inside it) and dropped after it.
class EmulatedBus {
public:
    EmulatedBus(); // bus 1 with its root hub
    ~EmulatedBus();

    EmulatedBus(const EmulatedBus &) = delete;
    EmulatedBus &operator=(const EmulatedBus &) = delete;

    // Plugs a device into bus 1 at a port path below the root hub ("2", "3.2") with a device
    // address. A hub on the way must be plugged first.
    Firmware &plug(std::uint16_t vendorId, std::uint16_t productId, const std::string &portPath, int address);
    Firmware &plugHub(const std::string &portPath, int address);
    // Removes the device the way the kernel reports it; an open handle then sees ENODEV.
    void unplug(Firmware &firmware);
    // The file behind a device's node inside the testbed.
    std::string nodeFile(int address) const;

private:
    Firmware &add(const std::string &syspath, int address, std::vector<std::uint8_t> device,
                  std::vector<std::uint8_t> config);

    UMockdevTestbed *testbed_;
    std::string rootDir_;
    std::vector<std::unique_ptr<Firmware>> devices_;
};

// Root ignores file modes. Dropping the override from this thread's effective capabilities
// (libusb opens the node on the calling thread) makes a node's mode count again, for as long
// as this lives.
class WithoutFileOverride {
public:
    WithoutFileOverride();
    ~WithoutFileOverride();
    WithoutFileOverride(const WithoutFileOverride &) = delete;
    WithoutFileOverride &operator=(const WithoutFileOverride &) = delete;

private:
    std::uint32_t saved_[6]{}; // two capability words of three sets
    bool restore_ = false;
};

// umockdev's preload must be there from the start of the process: without it, re-executes this
// program under umockdev-wrapper. Returns true when the preload is there, false (after a message)
// when the re-execution failed.
bool EnsureUmockdevPreload(int argc, char **argv);

} // namespace qelt::test
