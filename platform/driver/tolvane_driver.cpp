#include "tolvane_driver.h"

#include "WireLayouts.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace qelt::driver {

namespace {

using winapi::operator==;

// Where the fields lie, from the layouts the device object sends. They are read byte by byte: a
// caller's buffer need not be aligned for the structures.
constexpr std::size_t kKsPropertySize = sizeof(KSPROPERTY);
constexpr std::size_t kPropertyIdAt = offsetof(KSPROPERTY, Id);
constexpr std::size_t kPropertyFlagsAt = offsetof(KSPROPERTY, Flags);
constexpr std::size_t kConstantAt = offsetof(VendorRequestProperty, constant);
constexpr std::size_t kRequestAt = offsetof(VendorRequestProperty, request);
constexpr std::size_t kValueAt = offsetof(VendorRequestProperty, value);
constexpr std::size_t kIndexAt = offsetof(VendorRequestProperty, index);
constexpr std::size_t kReservedAt = offsetof(VendorRequestProperty, reserved30);
constexpr std::size_t kDataLengthAt = offsetof(VendorRequestProperty, dataLength);
constexpr std::size_t kVendorRequestDataOffset = offsetof(VendorRequestProperty, data);
constexpr std::size_t kPassThroughBlockSize = sizeof(PassThroughBlock);
constexpr std::size_t kBlockTypeAt = offsetof(PassThroughBlock, requestType);
constexpr std::size_t kBlockRequestAt = offsetof(PassThroughBlock, request);
constexpr std::size_t kBlockValueAt = offsetof(PassThroughBlock, value);
constexpr std::size_t kBlockIndexAt = offsetof(PassThroughBlock, index);
constexpr std::size_t kBlockLengthAt = offsetof(PassThroughBlock, length);
constexpr std::size_t kBlockTailAt = offsetof(PassThroughBlock, reserved12);
constexpr std::uint32_t kMaxStage = 0xFFFF; // wLength is 16 bits

std::uint16_t le16(const std::uint8_t *p)
{
    return std::uint16_t(p[0] | (p[1] << 8));
}

std::uint32_t le32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

// The GUID's fields as they arrive, little-endian, without a GUID made of them first.
bool isGuidAt(const std::uint8_t *p, const GUID &g)
{
    return le32(p) == g.Data1 && le16(p + 4) == g.Data2 && le16(p + 6) == g.Data3 &&
           std::memcmp(p + 8, g.Data4, 8) == 0;
}

// Plain loops here and below: the library's algorithms unroll into far more code, all of it
// fetched afresh at each tick of a program that is idle in between.
bool allZero(const std::uint8_t *p, std::size_t n)
{
    std::uint8_t any = 0;
    for (std::size_t i = 0; i < n; ++i)
        any |= p[i];
    return any == 0;
}

// A path names its device by instance between '#'s; one that could not be told apart from
// another is left out rather than listed under a path that opens something else.
bool nameable(const std::string &instance)
{
    for (char c : instance)
        if (c == '#' || (c >= 'A' && c <= 'Z'))
            return false;
    return !instance.empty();
}

class DeviceFile final : public winapi::KernelDevice {
public:
    explicit DeviceFile(std::unique_ptr<UsbDeviceLink> link) : link_(std::move(link)) {}

    DWORD ioControl(DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize,
                    DWORD *bytesReturned) override
    {
        DWORD ignored = 0;
        if (bytesReturned == nullptr)
            bytesReturned = &ignored;
        *bytesReturned = 0;
        if ((in == nullptr && inSize != 0) || (out == nullptr && outSize != 0))
            return ERROR_INVALID_PARAMETER;
        const auto *input = static_cast<const std::uint8_t *>(in);
        auto *output = static_cast<std::uint8_t *>(out);
        switch (code) {
        case IOCTL_KS_PROPERTY:
            return ksProperty(input, inSize, output, outSize, bytesReturned);
        case kPassThroughHostToDevice:
        case kPassThroughDeviceToHost:
            return passThrough(code == kPassThroughDeviceToHost, input, inSize, output, outSize,
                               bytesReturned);
        default:
            return ERROR_INVALID_FUNCTION;
        }
    }

private:
    DWORD ksProperty(const std::uint8_t *in, DWORD inSize, std::uint8_t *out, DWORD outSize, DWORD *bytesReturned)
    {
        if (inSize < kKsPropertySize)
            return ERROR_INVALID_PARAMETER;
        if (!isGuidAt(in, kTolvaneVendorPropertySet))
            return ERROR_SET_NOT_FOUND;
        const std::uint32_t id = le32(in + kPropertyIdAt);
        const std::uint32_t flags = le32(in + kPropertyFlagsAt);
        if (id == kVendorPropertyIdSupport)
            return flags == KSPROPERTY_TYPE_SETSUPPORT ? DWORD(ERROR_SUCCESS) : DWORD(ERROR_INVALID_PARAMETER);
        if (id != kVendorPropertyIdRequest)
            return ERROR_NOT_FOUND;
        if (flags != KSPROPERTY_TYPE_GET && flags != KSPROPERTY_TYPE_SET)
            return ERROR_INVALID_PARAMETER;
        if (inSize < kVendorRequestDataOffset || in[kConstantAt] != kVendorRequestConstant ||
            !allZero(in + kReservedAt, kDataLengthAt - kReservedAt))
            return ERROR_INVALID_PARAMETER;
        const std::uint32_t length = le32(in + kDataLengthAt);
        if (length > kMaxStage)
            return ERROR_INVALID_PARAMETER;

        const bool get = flags == KSPROPERTY_TYPE_GET;
        // The request type is not carried: the flags give the direction, the rest is fixed.
        const UsbSetup setup{std::uint8_t(get ? 0xC3 : 0x43), in[kRequestAt], le16(in + kValueAt),
                             le16(in + kIndexAt), std::uint16_t(length)};
        if (get) {
            if (outSize < length)
                return ERROR_INSUFFICIENT_BUFFER;
            return transfer(setup, nullptr, out, bytesReturned);
        }
        if (inSize - kVendorRequestDataOffset < length)
            return ERROR_INVALID_PARAMETER;
        return transfer(setup, in + kVendorRequestDataOffset, nullptr, bytesReturned);
    }

    DWORD passThrough(bool toHost, const std::uint8_t *in, DWORD inSize, std::uint8_t *out, DWORD outSize,
                      DWORD *bytesReturned)
    {
        if (inSize < kPassThroughBlockSize || !allZero(in, kBlockTypeAt) ||
            !allZero(in + kBlockTailAt, kPassThroughBlockSize - kBlockTailAt))
            return ERROR_INVALID_PARAMETER;
        const std::uint8_t requestType = in[kBlockTypeAt];
        if (bool(requestType & 0x80) != toHost)
            return ERROR_INVALID_PARAMETER;
        const std::uint16_t lengthField = le16(in + kBlockLengthAt);
        if (lengthField > outSize)
            return ERROR_INSUFFICIENT_BUFFER;
        // A zero length field means "the whole output buffer".
        const std::uint32_t length = lengthField != 0 ? lengthField : outSize;
        if (length > kMaxStage)
            return ERROR_INVALID_PARAMETER;
        const UsbSetup setup{requestType, in[kBlockRequestAt], le16(in + kBlockValueAt), le16(in + kBlockIndexAt),
                             std::uint16_t(length)};
        return toHost ? transfer(setup, nullptr, out, bytesReturned) : transfer(setup, out, nullptr, bytesReturned);
    }

    // One control transfer through a stage buffer of exactly wLength bytes, zeroed, so the caller's
    // buffer is neither overrun by the link nor touched when the transfer fails.
    DWORD transfer(const UsbSetup &setup, const std::uint8_t *from, std::uint8_t *into, DWORD *bytesReturned)
    {
        // After one timeout the device is not asked again on this handle, as a kernel driver
        // resets a pipe that timed out: each request would cost the caller the whole timeout
        // again. The next open tries afresh.
        if (timedOut_)
            return windowsError(UsbStatus::Timeout);
        std::vector<std::uint8_t> stage(setup.length);
        if (from != nullptr && setup.length != 0)
            std::memcpy(stage.data(), from, setup.length);
        std::size_t transferred = 0;
        const UsbStatus status = link_->control(setup, stage.data(), &transferred);
        if (status == UsbStatus::Timeout)
            timedOut_ = true;
        if (status != UsbStatus::Ok)
            return windowsError(status);
        if (into != nullptr) {
            const std::size_t n = std::min<std::size_t>(transferred, setup.length);
            if (n != 0)
                std::memcpy(into, stage.data(), n);
            *bytesReturned = DWORD(n);
        }
        return ERROR_SUCCESS;
    }

    std::unique_ptr<UsbDeviceLink> link_;
    bool timedOut_ = false;
};

} // namespace

DWORD windowsError(UsbStatus status)
{
    switch (status) {
    case UsbStatus::Ok: return ERROR_SUCCESS;
    case UsbStatus::NoDevice: return ERROR_DEVICE_NOT_CONNECTED;
    case UsbStatus::Stall: return ERROR_GEN_FAILURE;
    case UsbStatus::Timeout: return ERROR_SEM_TIMEOUT;
    case UsbStatus::AccessDenied: return ERROR_ACCESS_DENIED;
    case UsbStatus::Failed: return ERROR_GEN_FAILURE;
    }
    return ERROR_GEN_FAILURE;
}

std::string guidText(const GUID &g)
{
    char text[39];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", unsigned(g.Data1),
                  unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

namespace {

constexpr char kPathPrefix[] = "\\\\?\\usb#vid_";
constexpr char kProductPart[] = "&pid_";
constexpr char kHexDigits[] = "0123456789abcdef";

static_assert(sizeof kPathPrefix - 1 == 12 && sizeof kProductPart - 1 == 5);

std::string pathOf(const UsbDeviceId &device, const std::string &classText)
{
    char ids[] = "\\\\?\\usb#vid_0000&pid_0000#";
    for (int i = 0; i < 4; ++i) {
        ids[12 + i] = kHexDigits[(device.vendorId >> (12 - 4 * i)) & 0xF];
        ids[21 + i] = kHexDigits[(device.productId >> (12 - 4 * i)) & 0xF];
    }
    return std::string(ids, sizeof ids - 1) + device.instance + '#' + classText;
}

// Four lower-case hex digits at text[at], as pathOf writes them.
bool readHex4(std::string_view text, std::size_t at, std::uint16_t &value)
{
    if (text.size() < at + 4)
        return false;
    value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return false;
        value = std::uint16_t((value << 4) | digit);
    }
    return true;
}

} // namespace

std::string interfacePath(const UsbDeviceId &device, const GUID &interfaceClass)
{
    return pathOf(device, guidText(interfaceClass));
}

TolvaneDriver::TolvaneDriver(UsbTransport &transport, std::vector<UsbModel> served)
    : transport_(transport), served_(std::move(served)),
      classTexts_{guidText(kTolvaneInterfaceClass), guidText(GUID_DEVINTERFACE_USB_DEVICE)}
{
}

bool TolvaneDriver::serves(const UsbDeviceId &device) const
{
    for (const UsbModel &m : served_)
        if (m.vendorId == device.vendorId && m.productId == device.productId)
            return nameable(device.instance);
    return false;
}

DWORD TolvaneDriver::interfaces(std::vector<winapi::DeviceInterface> &list)
{
    list.clear();
    for (const auto &device : transport_.enumerate()) {
        if (!serves(device))
            continue;
        list.push_back({kTolvaneInterfaceClass, pathOf(device, classTexts_[0])});
        list.push_back({GUID_DEVINTERFACE_USB_DEVICE, pathOf(device, classTexts_[1])});
    }
    return ERROR_SUCCESS;
}

bool TolvaneDriver::named(std::string_view path, UsbDeviceId &device) const
{
    constexpr std::size_t ids = sizeof kPathPrefix - 1;
    constexpr std::size_t product = ids + 4 + sizeof kProductPart - 1;
    constexpr std::size_t instance = product + 5;
    // Fixed-length compares, which need no call into the C library.
    if (path.size() <= instance || std::memcmp(path.data(), kPathPrefix, ids) != 0 ||
        !readHex4(path, ids, device.vendorId) ||
        std::memcmp(path.data() + ids + 4, kProductPart, sizeof kProductPart - 1) != 0 ||
        !readHex4(path, product, device.productId) || path[instance - 1] != '#')
        return false;
    const std::size_t end = path.find('#', instance);
    if (end == std::string_view::npos)
        return false;
    const std::string_view classText = path.substr(end + 1);
    if (classText != classTexts_[0] && classText != classTexts_[1])
        return false;
    device.instance.assign(path, instance, end - instance);
    return serves(device);
}

DWORD TolvaneDriver::open(std::string_view path, const winapi::OpenRequest &, std::unique_ptr<winapi::KernelDevice> &device)
{
    // Only a path this driver lists opens: one it could have written, of a model it serves,
    // whose device the transport still has at that instance.
    UsbDeviceId wanted;
    if (!named(path, wanted))
        return ERROR_FILE_NOT_FOUND;
    std::unique_ptr<UsbDeviceLink> link;
    const UsbStatus status = transport_.open(wanted, link);
    // Gone, or another model there: to the caller the path names nothing now.
    if (status == UsbStatus::NoDevice)
        return ERROR_FILE_NOT_FOUND;
    if (status != UsbStatus::Ok)
        return windowsError(status);
    if (link == nullptr)
        return ERROR_GEN_FAILURE;
    device = std::make_unique<DeviceFile>(std::move(link));
    return ERROR_SUCCESS;
}

} // namespace qelt::driver
