/*
 * Plays USB devices to libusb through umockdev: a device is a sysfs entry plus a /dev node whose
 * usbfs ioctls are answered here from descriptors, registers and a chosen behaviour. EmulatedBus
 * writes the entries and owns one Firmware per device. Firmware::onIoctl receives the ioctls of a
 * node and moves URBs from their file's inFlight queue to its completed queue, where a reap takes
 * them. No timer runs: an answer that has come due is noticed at the next ioctl or at disconnect.
 * Test calls and ioctls share a Firmware's state under its mutex. The preload that makes this work
 * must be there from program start, which EnsureUmockdevPreload sees to.
 */
#include "emulated_bus.h"

#include <umockdev.h>

#include <glob.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <linux/capability.h>

#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>
#include <string_view>
#include <string>
#include <cstdlib>
#include <climits>
#include <stdexcept>

namespace qelt::test {

namespace {

// USB sends 16-bit fields low byte first: 0x1d6b goes into a descriptor as 0x6b, 0x1d.
constexpr std::uint8_t lo(std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); }
constexpr std::uint8_t hi(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }

std::string hex(const std::vector<std::uint8_t> &bytes)
{
    std::string text;
    // Two digits and the terminating null.
    char digits[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        text += digits;
    }
    return text;
}

// usbfs names its nodes with three digits: address 7 gives "007".
std::string threeDigits(int n)
{
    char text[8];
    std::snprintf(text, sizeof text, "%03d", n);
    return text;
}

// Leading zeros are kept, as in sysfs: 0x5e3 gives "05e3".
std::string fourHex(std::uint16_t n)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", n);
    return text;
}

constexpr const char *kRootHub = "/devices/pci0000:00/0000:00:14.0/usb1";

} // namespace

// The 18 bytes of a USB 2.0 device descriptor with 64-byte control packets, no strings and one
// configuration. EmulatedBus::add reads the ids back from bytes 8 to 11, so their places must not
// move.
std::vector<std::uint8_t> deviceDescriptor(std::uint16_t vendorId, std::uint16_t productId, std::uint8_t deviceClass)
{
    return {18,  1,   0x00,        0x02,       deviceClass, 0, 0, 64, lo(vendorId), hi(vendorId),
            lo(productId), hi(productId), 0x00, 0x01, 0, 0, 0, 1};
}

// A configuration and its one interface, 9 bytes each, hence the total length of 18. There are no
// endpoints, so control transfers are all such a device can do. The configuration's number, 1,
// must agree with bConfigurationValue in EmulatedBus::add.
std::vector<std::uint8_t> configDescriptor(std::uint8_t interfaceClass)
{
    return {9, 2, 18, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 0, interfaceClass, 0, 0, 0};
}

Firmware::Firmware(std::vector<std::uint8_t> deviceDescriptor, std::vector<std::uint8_t> configDescriptor)
    : deviceDescriptor_(std::move(deviceDescriptor)), configDescriptor_(std::move(configDescriptor))
{
}

Firmware::~Firmware()
{
    // Each queued URB holds a reference on its ioctl data, and each entry of files_ one on its
    // client. No lock is taken, so no ioctl may still be arriving.
    for (auto &[client, file] : files_) {
        for (const std::deque<Urb> *urbs : {&file.inFlight, &file.completed})
            for (const Urb &urb : *urbs)
                g_object_unref(urb.data);
        g_object_unref(client);
    }
    if (handler_)
        g_object_unref(handler_);
}

// Read when a URB is submitted: those already queued keep the fate they were given then.
void Firmware::setBehaviour(Behaviour behaviour)
{
    std::lock_guard lock(mutex_);
    behaviour_ = behaviour;
}

// Counts for URBs submitted from now on; the due times of queued ones stay.
void Firmware::setAnswerTime(std::chrono::milliseconds time)
{
    std::lock_guard lock(mutex_);
    answerTime_ = time;
}

void Firmware::setRegister(std::uint16_t reg, std::uint8_t value)
{
    std::lock_guard lock(mutex_);
    registers_[reg] = value;
}

void Firmware::setRegisters(std::initializer_list<std::pair<std::uint16_t, std::uint8_t>> values)
{
    std::lock_guard lock(mutex_);
    for (const auto &[reg, value] : values)
        registers_[reg] = value;
}

std::uint8_t Firmware::reg(std::uint16_t reg)
{
    std::lock_guard lock(mutex_);
    return registers_[reg];
}

// A copy, so the caller can look through it while further requests are being recorded.
std::vector<SetupBytes> Firmware::setups()
{
    std::lock_guard lock(mutex_);
    return setups_;
}

// The caller holds mutex_. A URB whose due time has passed counts as answered even if no ioctl has
// moved it yet; one without a due time counts until it is discarded or given back.
bool Firmware::anyInFlight(Clock::time_point now) const
{
    for (const auto &[client, file] : files_)
        for (const Urb &urb : file.inFlight)
            if (!urb.due || *urb.due > now)
                return true;
    return false;
}

bool Firmware::waitForUrbInFlight(std::chrono::milliseconds within)
{
    std::unique_lock lock(mutex_);
    // The condition is tested before waiting, so a URB already in flight returns true at once.
    // With an answer time of zero a URB is due as soon as it is queued and is not seen here,
    // unless the device is silent.
    return submitted_.wait_for(lock, within, [this] { return anyInFlight(Clock::now()); });
}

// In the order of their answers.
void Firmware::completeAnswered(OpenFile &file, Clock::time_point now)
{
    // The erase below invalidates the deque's iterators, so each round searches afresh.
    for (;;) {
        auto next = file.inFlight.end();
        // The strict comparison keeps submission order among equal due times. If one URB is due at
        // 50 ms and a later one at 15 ms, a call at 60 ms completes the later one first.
        for (auto urb = file.inFlight.begin(); urb != file.inFlight.end(); ++urb)
            if (urb->due && *urb->due <= now && (next == file.inFlight.end() || *urb->due < *next->due))
                next = urb;
        if (next == file.inFlight.end())
            return;
        file.completed.push_back(*next);
        file.inFlight.erase(next);
    }
}

Firmware::OpenFile &Firmware::fileOf(UMockdevIoctlClient *client)
{
    auto found = files_.find(client);
    if (found == files_.end()) {
        // The reference keeps the client's address from being reused while it serves as the key.
        g_object_ref(client);
        found = files_.emplace(client, OpenFile{}).first;
    }
    return found->second;
}

// Closing the file drops its URBs, reaped or not, as the kernel does.
void Firmware::forgetClosedFiles()
{
    // Runs at the next ioctl on this device, so until then the URBs of a closed file still count
    // in anyInFlight and disconnect.
    for (auto entry = files_.begin(); entry != files_.end();) {
        if (umockdev_ioctl_client_get_connected(entry->first)) {
            ++entry;
            continue;
        }
        for (const std::deque<Urb> *urbs : {&entry->second.inFlight, &entry->second.completed})
            for (const Urb &urb : *urbs)
                g_object_unref(urb.data);
        g_object_unref(entry->first);
        entry = files_.erase(entry);
    }
}

// Each path completes the client exactly once, here or in the method called; TRUE tells umockdev
// that the ioctl was handled.
int Firmware::onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, void *self)
{
    auto *firmware = static_cast<Firmware *>(self);
    std::lock_guard lock(firmware->mutex_);
    firmware->forgetClosedFiles();
    OpenFile &file = firmware->fileOf(client);
    // Must come before the unplug test and the switch, which depend on what has completed: a due
    // answer can be reaped by this very ioctl, and can no longer be discarded.
    completeAnswered(file, Clock::now());
    const gulong request = umockdev_ioctl_client_get_request(client);
    const bool reaping = request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY;
    // After an unplug the kernel still hands back what completed, then says ENODEV.
    if (firmware->unplugged_ && !(reaping && !file.completed.empty())) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }
    switch (request) {
    case USBDEVFS_SUBMITURB: firmware->submit(client, file); break;
    // libusb only reaps without waiting (it polls first), so the waiting form answers alike.
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: firmware->reap(client, file); break;
    case USBDEVFS_DISCARDURB: firmware->discard(client, file); break;
    // GET_CAPABILITIES among them: libusb then assumes an old kernel, which is enough here.
    default: umockdev_ioctl_client_complete(client, -1, ENOTTY); break;
    }
    return TRUE;
}

void Firmware::submit(UMockdevIoctlClient *client, OpenFile &file)
{
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    // The ioctl's argument is a pointer; resolving it brings the client's usbdevfs_urb over.
    UMockdevIoctlData *urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    if (!urbData) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    auto *urb = reinterpret_cast<usbdevfs_urb *>(urbData->data);
    // A control URB's buffer starts with the 8 setup bytes, so a shorter one cannot hold a
    // request.
    if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->buffer_length < 8) {
        g_object_unref(urbData);
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    UMockdevIoctlData *buffer = umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer),
                                                            static_cast<gsize>(urb->buffer_length), nullptr);
    if (!buffer) {
        g_object_unref(urbData);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    auto *bytes = static_cast<std::uint8_t *>(buffer->data);
    SetupBytes setup;
    std::copy_n(bytes, setup.size(), setup.begin());
    const std::size_t length = setup[6] | (setup[7] << 8);
    const std::size_t room = static_cast<std::size_t>(urb->buffer_length) - 8;
    // play trusts length as the bound for its data, so it is checked here. A buffer of 72 bytes
    // leaves room for 64: a setup length of 64 passes, 65 is refused.
    if (length > room) {
        g_object_unref(buffer);
        g_object_unref(urbData);
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    // Stalled and silent requests are recorded too, but not those refused above.
    setups_.push_back(setup);

    // The queue takes over the reference on urbData, which the reap needs to write the result and
    // return the URB's address. A silent device leaves the due time empty, so the URB never
    // completes by itself.
    Urb queued{urbData, 0, 0, std::nullopt};
    if (behaviour_ != Behaviour::Silent) {
        // The request takes effect now; the answer time delays only its completion. A register
        // write thus shows in reg() before the client can reap it, and a later discard does not
        // undo it.
        const int played = behaviour_ == Behaviour::Stall ? -1 : play(setup, bytes + 8, length);
        // usbfs reports a stall as -EPIPE, so a request that play does not know looks the same as
        // Behaviour::Stall.
        queued.status = played < 0 ? -EPIPE : 0;
        queued.actualLength = played < 0 ? 0 : played;
        queued.due = Clock::now() + answerTime_;
    }
    file.inFlight.push_back(queued);
    submitted_.notify_all();
    g_object_unref(buffer);
    umockdev_ioctl_client_complete(client, 0, 0);
}

// The URB's status and length reach the client only now, as usbfs copies them at the reap.
void Firmware::reap(UMockdevIoctlClient *client, OpenFile &file)
{
    if (file.completed.empty()) {
        umockdev_ioctl_client_complete(client, -1, EAGAIN);
        return;
    }
    // Once popped, the URB is out of reach of the clean-up in forgetClosedFiles and the
    // destructor, so each way out of here must drop its reference.
    const Urb done = file.completed.front();
    file.completed.pop_front();
    auto *urb = reinterpret_cast<usbdevfs_urb *>(done.data->data);
    urb->status = done.status;
    urb->actual_length = done.actualLength;
    // The argument points to the client's own URB pointer. set_ptr stores there the address the
    // URB has in the client, the same one it submitted.
    UMockdevIoctlData *pointer =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(void *), nullptr);
    if (!pointer) {
        g_object_unref(done.data);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    umockdev_ioctl_data_set_ptr(pointer, 0, done.data);
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(pointer);
    g_object_unref(done.data);
}

// The argument is the URB's address itself, looked up among this file's URBs only; a discarded
// URB is reaped with -ENOENT, as the kernel does.
void Firmware::discard(UMockdevIoctlClient *client, OpenFile &file)
{
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    gulong address = 0;
    // The copy is bounded by what umockdev delivered; address starts at zero, so missing bytes
    // read as zero.
    std::memcpy(&address, arg->data, std::min<std::size_t>(sizeof address, static_cast<std::size_t>(arg->data_len)));
    auto found = std::find_if(file.inFlight.begin(), file.inFlight.end(),
                              [address](const Urb &urb) { return urb.data->client_addr == address; });
    // An already completed URB is no longer in flight: the discard gets EINVAL and the answer can
    // still be reaped.
    if (found == file.inFlight.end()) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    found->status = -ENOENT;
    found->actualLength = 0;
    // Copied before the erase, which invalidates found. It becomes reapable at once, whatever its
    // due time was.
    file.completed.push_back(*found);
    file.inFlight.erase(found);
    umockdev_ioctl_client_complete(client, 0, 0);
}

// Runs on the caller's thread: it only moves entries, the URBs' memory is written at the reap.
// The kernel also raises POLLERR and POLLHUP on the node, which umockdev cannot: a client's
// descriptor is a plain file that always polls ready (its ioctls travel over a socket of their
// own). libusb, polling for POLLOUT, then reaps at every wakeup, and learns of the unplug from
// the URBs given back here and from ENODEV.
std::size_t Firmware::disconnect()
{
    std::lock_guard lock(mutex_);
    // From here on onIoctl refuses new submissions, so the inFlight queues stay empty once cleared
    // below.
    unplugged_ = true;
    const Clock::time_point now = Clock::now();
    std::size_t given = 0;
    for (auto &[client, file] : files_) {
        // Answers already due keep their results and are not counted. Of three URBs with one due,
        // two get -ESHUTDOWN and the result is 2.
        completeAnswered(file, now);
        for (Urb &urb : file.inFlight) {
            urb.status = -ESHUTDOWN;
            urb.actualLength = 0;
            file.completed.push_back(urb);
            ++given;
        }
        file.inFlight.clear();
    }
    return given;
}

// Returns the number of data bytes moved, or -1 for a stall. Runs under mutex_, and data must have
// room for length bytes.
int Firmware::play(const SetupBytes &setup, std::uint8_t *data, std::size_t length)
{
    const std::uint8_t type = setup[0], request = setup[1];
    const std::uint16_t value = static_cast<std::uint16_t>(setup[2] | (setup[3] << 8));
    const std::uint16_t index = static_cast<std::uint16_t>(setup[4] | (setup[5] << 8));
    // Register read: one byte comes back however many were asked for, and a request with no room
    // for it stalls.
    if (type == 0xC3 && request == 0x91) {
        if (length == 0)
            return -1;
        data[0] = registers_[index];
        return 1;
    }
    // Register write: only the first data byte is stored, but the whole length is reported as
    // taken, so 4 bytes sent give 4.
    if (type == 0x43 && request == 0x90) {
        if (length == 0)
            return -1;
        registers_[index] = data[0];
        return static_cast<int>(length);
    }
    // GET_DESCRIPTOR: the high byte of value is the descriptor type, the low byte its index.
    // Others, such as strings at 0x0300, stall.
    if (type == 0x80 && request == 6) {
        const std::vector<std::uint8_t> *descriptor = nullptr;
        if (value == 0x0100)
            descriptor = &deviceDescriptor_;
        else if (value == 0x0200)
            descriptor = &configDescriptor_;
        if (!descriptor)
            return -1;
        // A host may ask for less or more than there is: of the 18 configuration bytes, a request
        // for 9 gets 9 and one for 255 gets 18.
        std::size_t n = std::min(length, descriptor->size());
        std::copy_n(descriptor->begin(), n, data);
        return static_cast<int>(n);
    }
    return -1;
}

EmulatedBus::EmulatedBus() : testbed_(umockdev_testbed_new())
{
    gchar *root = umockdev_testbed_get_root_dir(testbed_);
    rootDir_ = root;
    g_free(root);
    // The root hub takes address 1, and the paths from syspathOf all lie below it.
    add(kRootHub, 1, deviceDescriptor(0x1d6b, 0x0002, 9), configDescriptor(9));
}

EmulatedBus::~EmulatedBus()
{
    // Runs before the members are destroyed, so the bus gives up the testbed while the Firmware
    // objects its handlers point to still exist.
    g_object_unref(testbed_);
}

namespace {

// sysfs nests a device under each hub on its way: usb1/1-3/1-3.2.
std::string syspathOf(const std::string &portPath)
{
    std::string syspath = kRootHub;
    // For "3.2" the first round finds the dot at 1 and adds "/1-3"; the second finds none, adds
    // the whole "/1-3.2" and ends the loop.
    for (std::size_t dot = 0; dot != std::string::npos;) {
        dot = portPath.find('.', dot + 1);
        syspath += "/1-" + portPath.substr(0, dot);
    }
    return syspath;
}

} // namespace

Firmware &EmulatedBus::plug(std::uint16_t vendorId, std::uint16_t productId, const std::string &portPath, int address)
{
    return add(syspathOf(portPath), address, deviceDescriptor(vendorId, productId), configDescriptor(1));
}

Firmware &EmulatedBus::plugHub(const std::string &portPath, int address)
{
    return add(syspathOf(portPath), address, deviceDescriptor(0x05e3, 0x0610, 9), configDescriptor(9));
}

Firmware &EmulatedBus::add(const std::string &syspath, int address, std::vector<std::uint8_t> device,
                           std::vector<std::uint8_t> config)
{
    const std::string node = "bus/usb/001/" + threeDigits(address);
    // Taken from the descriptor, so the sysfs attributes cannot disagree with it.
    const std::uint16_t vendorId = static_cast<std::uint16_t>(device[8] | (device[9] << 8));
    const std::uint16_t productId = static_cast<std::uint16_t>(device[10] | (device[11] << 8));
    // Copied before both vectors are moved into the Firmware. The sysfs file holds the device
    // descriptor followed by the configuration.
    std::vector<std::uint8_t> descriptors = device;
    descriptors.insert(descriptors.end(), config.begin(), config.end());

    auto firmware = std::make_unique<Firmware>(std::move(device), std::move(config));
    firmware->syspath_ = "/sys" + syspath;
    firmware->handler_ = umockdev_ioctl_base_new();
    // The handler keeps a plain pointer to the Firmware, which must therefore outlive the ioctls.
    g_signal_connect(firmware->handler_, "handle-ioctl", G_CALLBACK(Firmware::onIoctl), firmware.get());
    // The handler goes first, so that an open following the add event finds it.
    if (!umockdev_testbed_attach_ioctl(testbed_, ("/dev/" + node).c_str(), firmware->handler_, nullptr))
        throw std::runtime_error("cannot attach an ioctl handler to /dev/" + node);

    // Numeric attributes end in a newline, as the kernel writes them.
    const std::string record = "P: " + syspath + "\n" +
                               "N: " + node + "\n"
                               "E: DEVNAME=/dev/" + node + "\n"
                               "E: DEVTYPE=usb_device\n"
                               "E: SUBSYSTEM=usb\n"
                               "E: DRIVER=usb\n"
                               "E: BUSNUM=001\n"
                               "E: DEVNUM=" + threeDigits(address) + "\n"
                               "A: busnum=1\\n\n"
                               "A: devnum=" + std::to_string(address) + "\\n\n"
                               "A: idVendor=" + fourHex(vendorId) + "\\n\n"
                               "A: idProduct=" + fourHex(productId) + "\\n\n"
                               "A: speed=480\\n\n"
                               "A: bConfigurationValue=1\\n\n"
                               "H: descriptors=" + hex(descriptors) + "\n";
    GError *error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("cannot add " + syspath + ": " + message);
    }
    // Kept until the bus itself goes, even after unplug, so the reference returned stays usable
    // for reading setups and registers.
    devices_.push_back(std::move(firmware));
    return *devices_.back();
}

std::size_t EmulatedBus::unplug(Firmware &firmware)
{
    // Before the event, so that whoever reacts to it already finds the URBs given back and ENODEV
    // for new ones.
    const std::size_t inFlight = firmware.disconnect();
    // The event first: libusb drops the device on it, and still needs the sysfs entry then.
    umockdev_testbed_uevent(testbed_, firmware.syspath_.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, firmware.syspath_.c_str());
    return inFlight;
}

std::string EmulatedBus::nodeFile(int address) const
{
    // The file's real place in the testbed's directory, not the /dev path that the preload
    // redirects.
    return rootDir_ + "/dev/bus/usb/001/" + threeDigits(address);
}

std::size_t EmulatedBus::eventListeners() const
{
    glob_t found{};
    // A uevent monitor opened under the preload has a socket named event and a number here. glob
    // also fails when nothing matches, which counts as zero.
    const std::size_t count = glob((rootDir_ + "/event[0-9]*").c_str(), 0, nullptr, &found) == 0 ? found.gl_pathc : 0;
    globfree(&found);
    return count;
}

WithoutFileOverride::WithoutFileOverride()
{
    // Version 3 of the capability interface passes two structures, for capabilities 0 to 31 and 32
    // to 63.
    static_assert(sizeof saved_ == 2 * sizeof(__user_cap_data_struct));
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2];
    if (syscall(SYS_capget, &header, caps) != 0)
        return;
    std::memcpy(saved_, caps, sizeof saved_);
    // Without this capability file permissions bind root too. Only the effective bit is cleared;
    // the permitted one stays, which lets the destructor raise it again. The calls act on the
    // calling thread alone, so the object must be destroyed on the thread that made it.
    caps[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
    restore_ = syscall(SYS_capset, &header, caps) == 0;
}

WithoutFileOverride::~WithoutFileOverride()
{
    if (!restore_)
        return;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2];
    std::memcpy(caps, saved_, sizeof caps);
    syscall(SYS_capset, &header, caps);
}

// True when the preload is already in place. Otherwise the program starts again under the wrapper
// and does not return from here unless that fails, so call it before doing work that would be
// lost.
bool EnsureUmockdevPreload(int argc, char **argv)
{
    const char *preload = std::getenv("LD_PRELOAD");
    if (preload && std::string_view(preload).find("libumockdev-preload") != std::string_view::npos)
        return true;
    char self[PATH_MAX];
    // Resolved now, because after the exec /proc/self/exe names the wrapper.
    if (!realpath("/proc/self/exe", self)) {
        std::perror("realpath /proc/self/exe");
        return false;
    }
    // ASan wants to be first in the link order; the preload comes before it.
    const char *asan = std::getenv("ASAN_OPTIONS");
    // Added after the options already set: "detect_leaks=0" becomes
    // "detect_leaks=0:verify_asan_link_order=0".
    const std::string options = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    std::vector<char *> args{const_cast<char *>(QELT_UMOCKDEV_WRAPPER), self};
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(QELT_UMOCKDEV_WRAPPER, args.data());
    // Reached only if execv failed.
    std::perror("exec " QELT_UMOCKDEV_WRAPPER);
    return false;
}

} // namespace qelt::test
