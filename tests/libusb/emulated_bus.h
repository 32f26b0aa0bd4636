// A USB bus emulated with umockdev: device records for libusb to list and open, and an ioctl
// handler per device node that plays the firmware behind usbfs.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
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
    Silent, // never completes a URB, until the host discards it or the device is unplugged
};

// The firmware of one plugged device, behind usbfs as the kernel has it: each open file of the
// node (each ioctl client) has URBs of its own, and reaps only those. The handler runs on
// umockdev's thread, so every access goes through the mutex.
class Firmware {
public:
    Firmware(std::vector<std::uint8_t> deviceDescriptor, std::vector<std::uint8_t> configDescriptor);
    ~Firmware();

    void setBehaviour(Behaviour behaviour);
    // How long the device takes to answer a request; at once by default.
    void setAnswerTime(std::chrono::milliseconds time);
    void setRegister(std::uint16_t reg, std::uint8_t value);
    // Several at once: no request sees some of them changed and others not.
    void setRegisters(std::initializer_list<std::pair<std::uint16_t, std::uint8_t>> values);
    std::uint8_t reg(std::uint16_t reg);
    // Setup packets of every control URB submitted, as they arrived.
    std::vector<SetupBytes> setups();
    // Waits until some open file has a URB the device has not answered yet; false when none came
    // within the time.
    bool waitForUrbInFlight(std::chrono::milliseconds within);

private:
    friend class EmulatedBus;
    using Clock = std::chrono::steady_clock;
    struct Urb {
        UMockdevIoctlData *data; // owned reference
        int status = 0;
        int actualLength = 0;
        std::optional<Clock::time_point> due; // when the device answers; never, for a silent one
    };
    // What usbfs keeps for one open file: its URBs in flight, and those completed in the order
    // they completed, waiting to be reaped.
    struct OpenFile {
        std::deque<Urb> inFlight, completed;
    };

    static int onIoctl(UMockdevIoctlBase *handler, UMockdevIoctlClient *client, void *self);
    OpenFile &fileOf(UMockdevIoctlClient *client);
    void forgetClosedFiles();
    // Moves the URBs the device has answered by now from in flight to completed.
    static void completeAnswered(OpenFile &file, Clock::time_point now);
    void submit(UMockdevIoctlClient *client, OpenFile &file);
    void reap(UMockdevIoctlClient *client, OpenFile &file);
    void discard(UMockdevIoctlClient *client, OpenFile &file);
    // The unplug: every URB still in flight completes, as the kernel flushes the endpoint, and
    // every request but a reap of those fails from then on. Returns how many it completed.
    std::size_t disconnect();
    bool anyInFlight(Clock::time_point now) const;
    // Plays one control request: the data stage's length, or -1 for a stall.
    int play(const SetupBytes &setup, std::uint8_t *data, std::size_t room);

    const std::vector<std::uint8_t> deviceDescriptor_;
    const std::vector<std::uint8_t> configDescriptor_;
    std::mutex mutex_;
    std::condition_variable submitted_;
    Behaviour behaviour_ = Behaviour::Answer;
    std::chrono::milliseconds answerTime_{0};
    bool unplugged_ = false;
    std::map<std::uint16_t, std::uint8_t> registers_;
    std::vector<SetupBytes> setups_;
    // Keyed by the client, of which each entry holds a reference, so that no later client can
    // take over a closed one's URBs at the same address.
    std::map<UMockdevIoctlClient *, OpenFile> files_;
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
    // Removes the device the way the kernel reports it: a URB in flight completes with -ESHUTDOWN,
    // and an open handle may still reap what completed, while every other request fails with
    // ENODEV. Returns how many URBs were in flight then.
    std::size_t unplug(Firmware &firmware);
    // The file behind a device's node inside the testbed.
    std::string nodeFile(int address) const;
    // How many udev monitors (libusb has one a context) listen for the bus's events. umockdev names
    // each one's socket after its descriptor's number, so that of two processes with the same
    // number only the one that bound it last is told of a plug or an unplug.
    std::size_t eventListeners() const;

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
