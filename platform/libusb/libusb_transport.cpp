#include "libusb_transport.h"

#include "program_name.h"

#include <libusb.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>

namespace qelt::libusb {

using driver::UsbDeviceId;
using driver::UsbDeviceLink;
using driver::UsbSetup;
using driver::UsbStatus;

namespace {

UsbStatus statusOf(int libusbError)
{
    switch (libusbError) {
    case LIBUSB_SUCCESS: return UsbStatus::Ok;
    case LIBUSB_ERROR_NO_DEVICE: return UsbStatus::NoDevice;
    // Only an open can miss a device; nothing else here asks libusb to find anything.
    case LIBUSB_ERROR_NOT_FOUND: return UsbStatus::NoDevice;
    case LIBUSB_ERROR_PIPE: return UsbStatus::Stall;
    case LIBUSB_ERROR_TIMEOUT: return UsbStatus::Timeout;
    // No write access to the device node: the udev rule is missing.
    case LIBUSB_ERROR_ACCESS: return UsbStatus::AccessDenied;
    default: return UsbStatus::Failed;
    }
}

// Bus and port path as the kernel names the device ("1-3.2"), so the same model on another
// port is another instance. Root hubs have no port path; bus and address stand in.
std::string instanceOf(libusb_device *device)
{
    std::string instance = std::to_string(libusb_get_bus_number(device)) + "-";
    std::uint8_t ports[8];
    int depth = libusb_get_port_numbers(device, ports, sizeof ports);
    if (depth <= 0)
        return instance + "addr" + std::to_string(libusb_get_device_address(device));
    for (int i = 0; i < depth; ++i) {
        if (i > 0)
            instance += '.';
        instance += std::to_string(ports[i]);
    }
    return instance;
}

struct DeviceListDeleter {
    void operator()(libusb_device **list) const { libusb_free_device_list(list, 1); }
};
using DeviceList = std::unique_ptr<libusb_device *[], DeviceListDeleter>;

} // namespace

class Context {
public:
    // The process's one context while anyone uses it; null when libusb cannot start (no
    // usbfs), and tried again at the next call.
    static std::shared_ptr<Context> shared()
    {
        std::lock_guard lock(mutex_);
        std::shared_ptr<Context> context = current_.lock();
        if (context)
            return context;
        libusb_context *raw = nullptr;
        if (libusb_init(&raw) != LIBUSB_SUCCESS)
            return nullptr;
        libusb_set_option(raw, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_NONE);
        context.reset(new Context(raw));
        current_ = context;
        return context;
    }

    ~Context() { libusb_exit(context_); }

    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    libusb_context *get() const { return context_; }

    // A fresh device list, or null when libusb cannot list.
    DeviceList devices(ssize_t &count) const
    {
        libusb_device **list = nullptr;
        count = libusb_get_device_list(context_, &list);
        if (count < 0) {
            count = 0;
            return nullptr;
        }
        return DeviceList(list);
    }

private:
    explicit Context(libusb_context *context) : context_(context) {}

    libusb_context *context_;

    static inline std::mutex mutex_;
    static inline std::weak_ptr<Context> current_;
};

namespace {

class LibusbLink final : public UsbDeviceLink {
public:
    LibusbLink(std::shared_ptr<Context> context, libusb_device_handle *handle, unsigned timeoutMs)
        : context_(std::move(context)), handle_(handle), timeoutMs_(timeoutMs)
    {
    }
    ~LibusbLink() override { libusb_close(handle_); }

    LibusbLink(const LibusbLink &) = delete;
    LibusbLink &operator=(const LibusbLink &) = delete;

    UsbStatus control(const UsbSetup &setup, std::uint8_t *data, std::size_t *transferred) override
    {
        if (transferred)
            *transferred = 0;
        if (!data && setup.length > 0)
            return UsbStatus::Failed;
        int result = libusb_control_transfer(handle_, setup.requestType, setup.request, setup.value,
                                             setup.index, data, setup.length, timeoutMs_);
        if (result < 0)
            return statusOf(result);
        if (transferred)
            *transferred = static_cast<std::size_t>(result);
        return UsbStatus::Ok;
    }

private:
    std::shared_ptr<Context> context_; // outlives the handle
    libusb_device_handle *handle_;
    unsigned timeoutMs_;
};

} // namespace

LibusbTransport::LibusbTransport(std::chrono::milliseconds timeout) : timeout_(timeout) {}

LibusbTransport::~LibusbTransport() = default;

std::shared_ptr<Context> LibusbTransport::context()
{
    if (!context_)
        context_ = Context::shared();
    return context_;
}

// Visits the devices of a fresh list with their instances until visit returns true. A device
// whose open was refused and that the list no longer has is forgotten: plugged again, it is
// reported again.
template <class Visit> void LibusbTransport::walk(Context &context, Visit visit)
{
    std::lock_guard lock(walking_);
    ssize_t count = 0;
    DeviceList list = context.devices(count);
    std::erase_if(refused_, [&](const std::pair<int, int> &seen) {
        for (ssize_t i = 0; i < count; ++i)
            if (libusb_get_bus_number(list[i]) == seen.first && libusb_get_device_address(list[i]) == seen.second)
                return false;
        return true;
    });
    for (ssize_t i = 0; i < count; ++i)
        if (visit(list[i], instanceOf(list[i])))
            break;
}

// A refused open shows in the window only as a present device with greyed status lines; this says why,
// once per device while it stays plugged (a replug gets a new address). A mode or access list that
// leaves out the user refuses with EACCES, and the udev rule mends it; EPERM comes from what the
// rule cannot change, a container's device rules or a security module.
void LibusbTransport::reportRefused(libusb_device *device, const std::string &instance, int error)
{
    if (!refused_.emplace(libusb_get_bus_number(device), libusb_get_device_address(device)).second)
        return;
    libusb_device_descriptor descriptor{};
    libusb_get_device_descriptor(device, &descriptor);
    const std::string why = error == EPERM ? std::string("not permitted by the system (a container's device rules or "
                                                         "a security module); the udev rule cannot change that")
                                           : std::string("permission denied; install the udev rule ") + QELT_UDEV_RULE;
    std::fprintf(stderr, "%s: USB device %04x:%04x on bus %d port %s: %s\n", qelt::ProgramName(), descriptor.idVendor,
                 descriptor.idProduct, libusb_get_bus_number(device), instance.substr(instance.find('-') + 1).c_str(),
                 why.c_str());
}

std::vector<UsbDeviceId> LibusbTransport::enumerate()
{
    std::vector<UsbDeviceId> present;
    std::shared_ptr<Context> ctx = context();
    if (ctx)
        walk(*ctx, [&](libusb_device *device, const std::string &instance) {
            libusb_device_descriptor descriptor;
            if (libusb_get_device_descriptor(device, &descriptor) == LIBUSB_SUCCESS)
                present.push_back({descriptor.idVendor, descriptor.idProduct, instance});
            return false;
        });
    return present;
}

UsbStatus LibusbTransport::open(const UsbDeviceId &wanted, std::unique_ptr<UsbDeviceLink> &link)
{
    std::shared_ptr<Context> ctx = context();
    if (!ctx)
        return UsbStatus::NoDevice;
    libusb_device_handle *handle = nullptr;
    int result = LIBUSB_ERROR_NOT_FOUND;
    walk(*ctx, [&](libusb_device *device, const std::string &instance) {
        if (instance != wanted.instance)
            return false;
        // Another model on that port now is not the device asked for.
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(device, &descriptor) == LIBUSB_SUCCESS &&
            descriptor.idVendor == wanted.vendorId && descriptor.idProduct == wanted.productId) {
            errno = 0;
            result = libusb_open(device, &handle);
            // libusb names only EACCES and ENOENT of the node's open; the others it folds into
            // LIBUSB_ERROR_IO, with the errno of the failed open() left as it was.
            const int error = errno;
            if (result == LIBUSB_ERROR_IO && error == EPERM)
                result = LIBUSB_ERROR_ACCESS;
            else if (result == LIBUSB_ERROR_IO && error == ENODEV)
                result = LIBUSB_ERROR_NO_DEVICE;
            if (result == LIBUSB_ERROR_ACCESS)
                reportRefused(device, instance, error);
        }
        return true;
    });
    if (result != LIBUSB_SUCCESS)
        return statusOf(result);
    // A zero timeout would mean "wait for ever" to libusb.
    auto timeoutMs = static_cast<unsigned>(std::clamp<std::chrono::milliseconds::rep>(timeout_.count(), 1, 60000));
    link = std::make_unique<LibusbLink>(std::move(ctx), handle, timeoutMs);
    return UsbStatus::Ok;
}

} // namespace qelt::libusb
