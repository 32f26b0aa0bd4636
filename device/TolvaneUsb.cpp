#include "TolvaneUsb.h"

#include "SupportedModels.h"
#include "WireLayouts.h"

#include <cstddef>
#include <cstring>

TolvaneUsb Device;

namespace {

const DWORD kInterfaceListFlags = DIGCF_PRESENT | DIGCF_DEVICEINTERFACE;

// Sharing for both reading and writing lets Probe open the interface while the handle from Open is
// still held.
HANDLE OpenInterface(const char *path)
{
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

} // namespace

TolvaneUsb::TolvaneUsb() : connected(false), ksMode(false), devicePath{}, hardwareId{}, handle(nullptr)
{
    SetHardwareId(SupportedDevices[0].hardwareId);
}

TolvaneUsb::~TolvaneUsb()
{
    Close();
}

void TolvaneUsb::SetKsMode(bool ks)
{
    ksMode = ks;
}

void TolvaneUsb::SetHardwareId(const char *id)
{
    // A fragment too long for the field is dropped, not cut: a cut one could match another model.
    std::size_t length = id != nullptr ? strnlen(id, sizeof hardwareId) : 0;
    // The field has 50 bytes, so 49 characters fit. For a longer string strnlen stops at 50, and
    // the fragment becomes empty, which Enumerate matches with no path.
    if (length >= sizeof hardwareId)
        length = 0;
    // memcpy wants a valid source even for no bytes, and a null fragment has none.
    if (length != 0)
        std::memcpy(hardwareId, id, length);
    hardwareId[length] = '\0';
}

// Calls onMatch for each matching path, so a callback can run several times or not at all. The
// path belongs to a record freed right after the call, so a callback that wants it must copy it.
template <class OnMatch> void TolvaneUsb::Enumerate(OnMatch onMatch)
{
    const GUID *interfaceClass = ksMode ? &kTolvaneInterfaceClass : &GUID_DEVINTERFACE_USB_DEVICE;
    HDEVINFO list = SetupDiGetClassDevsA(interfaceClass, nullptr, nullptr, kInterfaceListFlags);
    if (list == INVALID_HANDLE_VALUE)
        return;

    const DWORD pathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    // A path that devicePath cannot hold is skipped anyway, so no larger record is ever needed.
    const DWORD largestDetail = pathOffset + sizeof devicePath;

    SP_DEVICE_INTERFACE_DATA iface;
    iface.cbSize = sizeof iface;
    // Any failure ends the walk, not only ERROR_NO_MORE_ITEMS: another error would repeat for every
    // index and never end it.
    for (DWORD member = 0; SetupDiEnumDeviceInterfaces(list, nullptr, interfaceClass, member, &iface); ++member) {
        DWORD size = 0;
        // This call only asks for the size and is expected to fail for lack of a buffer, so its
        // result is not checked. If it sets no size, size stays 0 and the entry is skipped.
        SetupDiGetDeviceInterfaceDetailA(list, &iface, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) || size > largestDetail)
            continue;
        auto *detail = static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(LocalAlloc(LPTR, size));
        if (detail == nullptr)
            continue;
        // The API wants the size of the fixed structure here, not the allocated size, and rejects
        // the record otherwise.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiGetDeviceInterfaceDetailA(list, &iface, detail, size, nullptr, nullptr)) {
            const char *path = detail->DevicePath;
            const std::size_t room = size - pathOffset;
            const std::size_t length = strnlen(path, room);
            // Unterminated or too long for devicePath: never truncated, since a cut path could name
            // another device.
            if (length < room && length < sizeof devicePath && hardwareId[0] != '\0' &&
                std::strstr(path, hardwareId) != nullptr)
                onMatch(path, length);
        }
        LocalFree(detail);
    }
    SetupDiDestroyDeviceInfoList(list);
}

// With several matches, the stored path and the result are those of the last one. The connected
// flag is set before the probe, so it can be true while this returns false, and only
// RefreshPresence clears it.
bool TolvaneUsb::Detect()
{
    bool result = false;
    Enumerate([&](const char *path, std::size_t length) {
        std::memcpy(devicePath, path, length);
        devicePath[length] = '\0';
        connected = true;
        result = Probe();
    });
    return result;
}

bool TolvaneUsb::RefreshPresence()
{
    // Only the interface that is read counts: the same model moved to another port, or a second
    // unit, has another path, which every later Open would miss until Detect selects it.
    bool found = false;
    Enumerate([&](const char *path, std::size_t) {
        if (std::strcmp(path, devicePath) == 0)
            found = true;
    });
    connected = found;
    return connected;
}

bool TolvaneUsb::IsConnected()
{
    return connected;
}

// Uses a handle of its own and closes it, so the one from Open is not disturbed. Only the success
// of the request counts; the descriptor bytes are not looked at.
bool TolvaneUsb::Probe()
{
    HANDLE probeHandle = OpenInterface(devicePath);
    if (probeHandle == INVALID_HANDLE_VALUE)
        return false;

    DWORD returned = 0;
    BOOL ok;
    if (ksMode) {
        KSPROPERTY property{};
        property.Set = kTolvaneVendorPropertySet;
        property.Id = kVendorPropertyIdSupport;
        property.Flags = KSPROPERTY_TYPE_SETSUPPORT;
        ok = DeviceIoControl(probeHandle, IOCTL_KS_PROPERTY, &property, sizeof property, nullptr, 0, &returned,
                             nullptr);
    } else {
        PassThroughBlock block{};
        block.requestType = 0x80;
        block.request = 6;       // GET_DESCRIPTOR
        block.value = 0x0100;    // device descriptor
        block.index = 1;
        block.length = 18;
        BYTE descriptor[18];
        ok = DeviceIoControl(probeHandle, kPassThroughDeviceToHost, &block, sizeof block, descriptor,
                             sizeof descriptor, &returned, nullptr);
    }
    CloseHandle(probeHandle);
    return ok != FALSE;
}

bool TolvaneUsb::Open()
{
    // Without this, opening twice would lose the earlier handle.
    Close();
    handle = OpenInterface(devicePath);
    return handle != INVALID_HANDLE_VALUE;
}

void TolvaneUsb::Close()
{
    if (handle != nullptr) {
        CloseHandle(handle);
        handle = nullptr;
    }
}

bool TolvaneUsb::ControlRequest(BYTE requestType, BYTE request, WORD value, WORD index, BYTE *data, DWORD length)
{
    if (handle == nullptr)
        return false;
    if (data == nullptr && length != 0)
        return false;

    // Bit 7 of the request type gives the direction: 0xC3 has it set and reads, 0x43 has it clear
    // and writes.
    const bool deviceToHost = (requestType & 0x80) != 0;
    DWORD returned = 0;

    if (ksMode) {
        // N + 47 must not wrap around: the buffer would be shorter than the data copied into it.
        if (length > 0xFFFFFFFFu - 47)
            return false;
        // The data starts at offset 40, so length + 47 leaves 7 bytes after it. One byte gives 48,
        // the same size as an empty request.
        const DWORD size = length == 0 ? 48 : length + 47;
        auto *property = static_cast<VendorRequestProperty *>(LocalAlloc(LPTR, size));
        if (property == nullptr)
            return false;
        property->property.Set = kTolvaneVendorPropertySet;
        property->property.Id = kVendorPropertyIdRequest;
        property->property.Flags = deviceToHost ? KSPROPERTY_TYPE_GET : KSPROPERTY_TYPE_SET;
        property->constant = kVendorRequestConstant;
        property->request = request;
        property->value = value;
        property->index = index;
        property->dataLength = length;
        if (length != 0)
            std::memcpy(reinterpret_cast<BYTE *>(property) + offsetof(VendorRequestProperty, data), data, length);
        const BOOL ok = DeviceIoControl(handle, IOCTL_KS_PROPERTY, property, size, data, length, &returned, nullptr);
        LocalFree(property);
        return ok != FALSE;
    }

    PassThroughBlock block{};
    block.requestType = requestType;
    block.request = request;
    block.value = value;
    block.index = index;
    // The length of the data stage goes to the driver as the buffer size of the call below, and
    // the field in the block stays 0.
    block.length = 0;
    const DWORD code = deviceToHost ? kPassThroughDeviceToHost : kPassThroughHostToDevice;
    return DeviceIoControl(handle, code, &block, sizeof block, data, length, &returned, nullptr) != FALSE;
}
