/*
 * Keeps what the layer's entry points share: a last-error value for each thread, and one set of
 * tables that state() creates and the functions here read or change under its mutex.
 */
#include "layer_state.h"

#include <cstring>

extern "C" const GUID GUID_DEVINTERFACE_USB_DEVICE = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
}

extern "C" DWORD WINAPI GetLastError(void)
{
    return lastError;
}

extern "C" void WINAPI SetLastError(DWORD dwErrCode)
{
    lastError = dwErrCode;
}

namespace qelt::winapi {

namespace detail {

LayerState &state()
{
    // A function-local static is initialised once, even when several threads make the first call
    // together.
    static auto *s = new LayerState;
    return *s;
}

std::uintptr_t newHandleValue(LayerState &s)
{
    // Multiples of four, as the platform's are; the counter would need 2^62 handles to wrap
    // into NULL or INVALID_HANDLE_VALUE.
    std::uintptr_t value = s.nextHandle;
    // Successive calls return 0x1000, 0x1004, 0x1008.
    s.nextHandle += 4;
    return value;
}

} // namespace detail

void installDriver(KernelDriver *driver)
{
    auto &s = detail::state();
    std::lock_guard lock(s.mutex);
    // Stores the pointer alone: the caller keeps the driver alive while installed and passes
    // nullptr before destroying it.
    s.driver = driver;
}

bool operator==(const GUID &a, const GUID &b)
{
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

std::size_t openDeviceInfoListCount()
{
    auto &s = detail::state();
    std::lock_guard lock(s.mutex);
    return s.lists.size();
}

std::size_t liveLocalAllocations()
{
    auto &s = detail::state();
    std::lock_guard lock(s.mutex);
    return s.blocks.size();
}

} // namespace qelt::winapi
