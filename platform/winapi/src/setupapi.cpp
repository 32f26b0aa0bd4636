#include "layer_state.h"

#include <cstring>

using namespace qelt::winapi;
using namespace qelt::winapi::detail;

namespace {

constexpr DWORD kSpintActive = 0x00000001;
constexpr DWORD kKnownFlags = DIGCF_DEFAULT | DIGCF_PRESENT | DIGCF_ALLCLASSES | DIGCF_PROFILE | DIGCF_DEVICEINTERFACE;

static_assert(sizeof(ULONG_PTR) >= 8, "Reserved carries a list serial and a member index");

ULONG_PTR memberTag(std::uint32_t serial, std::size_t index)
{
    return (ULONG_PTR(serial) << 32) | ULONG_PTR(index);
}

DeviceInfoList *findList(LayerState &s, HDEVINFO set)
{
    auto it = s.lists.find(keyOf(set));
    return it == s.lists.end() ? nullptr : &it->second;
}

} // namespace

extern "C" HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID *ClassGuid, PCSTR Enumerator, HWND hwndParent,
                                                DWORD Flags)
{
    (void)hwndParent; // only parents the platform's own dialogs, which this layer has none of
    if (Flags & ~kKnownFlags)
        return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    if (ClassGuid == nullptr && !(Flags & DIGCF_ALLCLASSES))
        return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    // Only present interfaces of one class are known here: setup classes, all classes,
    // hardware profiles, non-present interfaces and enumerator filters are not.
    if (!(Flags & DIGCF_DEVICEINTERFACE) || !(Flags & DIGCF_PRESENT) ||
        (Flags & (DIGCF_ALLCLASSES | DIGCF_PROFILE | DIGCF_DEFAULT)) || Enumerator != nullptr)
        return fail(ERROR_NOT_SUPPORTED, INVALID_HANDLE_VALUE);

    auto &s = state();
    KernelDriver *driver;
    DeviceInfoList list{0, *ClassGuid, {}};
    {
        std::lock_guard lock(s.mutex);
        driver = s.driver;
    }
    // Asked without the lock: a driver may call back into the layer. A listing that fails fails
    // the query, as the platform's does when it cannot gather the interfaces.
    if (driver != nullptr) {
        const DWORD error = driver->interfaces(list.interfaces);
        if (error != ERROR_SUCCESS)
            return fail(error, INVALID_HANDLE_VALUE);
    }

    std::lock_guard lock(s.mutex);
    list.serial = s.nextListSerial++;
    std::uintptr_t key = newHandleValue(s);
    s.lists.emplace(key, std::move(list));
    return handleOf(key);
}

extern "C" BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                   const GUID *InterfaceClassGuid, DWORD MemberIndex,
                                                   PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData)
{
    auto &s = state();
    std::lock_guard lock(s.mutex);
    DeviceInfoList *list = findList(s, DeviceInfoSet);
    if (list == nullptr)
        return fail(ERROR_INVALID_HANDLE, FALSE);
    if (DeviceInterfaceData == nullptr || InterfaceClassGuid == nullptr)
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    if (DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return fail(ERROR_INVALID_USER_BUFFER, FALSE);
    // Lists keep no device elements, so there is nothing to restrict the search to.
    if (DeviceInfoData != nullptr)
        return fail(ERROR_NOT_SUPPORTED, FALSE);
    if (!(*InterfaceClassGuid == list->classGuid))
        return fail(ERROR_NO_MORE_ITEMS, FALSE);
    // The member of that index among the interfaces of the list's class; the tag names its place.
    DWORD seen = 0;
    for (std::size_t i = 0; i < list->interfaces.size(); ++i)
        if (list->interfaces[i].classGuid == list->classGuid && seen++ == MemberIndex) {
            DeviceInterfaceData->InterfaceClassGuid = list->classGuid;
            DeviceInterfaceData->Flags = kSpintActive;
            DeviceInterfaceData->Reserved = memberTag(list->serial, i);
            return TRUE;
        }
    return fail(ERROR_NO_MORE_ITEMS, FALSE);
}

extern "C" BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet,
                                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                                        PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                                        DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                                        PSP_DEVINFO_DATA DeviceInfoData)
{
    auto &s = state();
    std::lock_guard lock(s.mutex);
    DeviceInfoList *list = findList(s, DeviceInfoSet);
    if (list == nullptr)
        return fail(ERROR_INVALID_HANDLE, FALSE);
    if (DeviceInterfaceData == nullptr)
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    if (DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return fail(ERROR_INVALID_USER_BUFFER, FALSE);
    const ULONG_PTR tag = DeviceInterfaceData->Reserved;
    const std::size_t index = std::size_t(tag & 0xFFFFFFFFu);
    if ((tag >> 32) != list->serial || index >= list->interfaces.size() ||
        !(list->interfaces[index].classGuid == list->classGuid))
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    if (DeviceInterfaceDetailData == nullptr && DeviceInterfaceDetailDataSize != 0)
        return fail(ERROR_INVALID_USER_BUFFER, FALSE);
    if (DeviceInfoData != nullptr)
        return fail(ERROR_NOT_SUPPORTED, FALSE);

    const std::string &path = list->interfaces[index].path;
    const std::size_t required = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1;
    if (RequiredSize != nullptr)
        *RequiredSize = DWORD(required);
    if (DeviceInterfaceDetailData == nullptr)
        return fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
    // cbSize itself must lie inside the buffer before it can be looked at.
    if (DeviceInterfaceDetailDataSize < offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) ||
        DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
        return fail(ERROR_INVALID_USER_BUFFER, FALSE);
    if (DeviceInterfaceDetailDataSize < required)
        return fail(ERROR_INSUFFICIENT_BUFFER, FALSE);

    // DevicePath is declared one char long and runs past the record: write through the byte
    // view so no bounds check mistakes it for an overflow.
    char *bytes = reinterpret_cast<char *>(DeviceInterfaceDetailData);
    std::memcpy(bytes + offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath), path.c_str(), path.size() + 1);
    return TRUE;
}

extern "C" BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet)
{
    auto &s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.lists.find(keyOf(DeviceInfoSet));
    if (it == s.lists.end())
        return fail(ERROR_INVALID_HANDLE, FALSE);
    s.lists.erase(it);
    return TRUE;
}
