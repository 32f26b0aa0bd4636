/*
 * Lists the device interfaces through SetupAPI and, for a connected tick, opens the last path
 * found and sends it one register write and four reads as kernel-streaming property requests. The
 * values read are discarded, since only the cost of making the calls matters here.
 */
#include "bare_tick.h"

#include "WireLayouts.h"
#include "win32_kernel.h"

#include <string>

namespace qelt::bench {

namespace {

const DWORD kListFlags = DIGCF_PRESENT | DIGCF_DEVICEINTERFACE;

// The SetupAPI walk of one tick; returns the last path listed.
std::string ListInterfaces()
{
    std::string path;
    HDEVINFO list = SetupDiGetClassDevsA(&kTolvaneInterfaceClass, nullptr, nullptr, kListFlags);
    if (list == INVALID_HANDLE_VALUE)
        return path;
    SP_DEVICE_INTERFACE_DATA iface;
    iface.cbSize = sizeof iface;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(list, nullptr, &kTolvaneInterfaceClass, i, &iface); ++i) {
        DWORD size = 0;
        // With no buffer this call only reports the size needed, which the allocation below uses;
        // its failure is expected.
        SetupDiGetDeviceInterfaceDetailA(list, &iface, nullptr, 0, &size, nullptr);
        auto *detail = static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(LocalAlloc(LPTR, size));
        // cbSize is the size of the fixed structure, not of the allocated block; SetupAPI rejects
        // other values.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiGetDeviceInterfaceDetailA(list, &iface, detail, size, nullptr, nullptr))
            path = detail->DevicePath;
        LocalFree(detail);
    }
    SetupDiDestroyDeviceInfoList(list);
    return path;
}

// One vendor request in the kernel-streaming form, the buffer as the device object makes it.
void Request(HANDLE file, bool read, WORD reg, BYTE &value)
{
    auto *property = static_cast<VendorRequestProperty *>(LocalAlloc(LPTR, 48));
    property->property.Set = kTolvaneVendorPropertySet;
    property->property.Id = kVendorPropertyIdRequest;
    property->property.Flags = read ? KSPROPERTY_TYPE_GET : KSPROPERTY_TYPE_SET;
    property->constant = kVendorRequestConstant;
    property->request = read ? 0x91 : 0x90;
    property->index = reg;
    property->dataLength = 1;
    property->data[0] = value;
    DWORD returned = 0;
    // The property block goes in and one byte comes back in value; with no OVERLAPPED the call
    // returns only when the request is done, so the block can be freed next.
    DeviceIoControl(file, IOCTL_KS_PROPERTY, property, 48, &value, 1, &returned, nullptr);
    LocalFree(property);
}

} // namespace

void BareTick(bool connected)
{
    const std::string path = ListInterfaces();
    if (!connected)
        return;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    BYTE value = 0;
    Request(file, false, 0, value);
    for (WORD reg = 0xA4; reg <= 0xA7; ++reg)
        Request(file, true, reg, value);
    CloseHandle(file);
}

} // namespace qelt::bench
