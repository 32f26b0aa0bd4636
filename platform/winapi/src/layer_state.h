// The layer's process-wide tables. Leaked on purpose: the process's device object closes
// its handle from a static destructor, which may run after ours would have.
#pragma once

#include "win32_testing.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qelt::winapi::detail {

struct DeviceInfoList {
    std::uint32_t serial; // tags the members' Reserved field
    GUID classGuid;
    // The driver's whole listing, as it gave it: the members are its interfaces of classGuid.
    std::vector<DeviceInterface> interfaces;
};

// An open handle's device. A call in flight on another thread keeps it alive: CloseHandle
// then only marks it closed, and the last call to return destroys it.
struct OpenFile {
    std::unique_ptr<KernelDevice> device;
    unsigned calls = 0;
    bool closed = false;
};

struct LayerState {
    std::mutex mutex;
    KernelDriver *driver = nullptr;
    // Handles and lists share one counter, so a value names one kind of object at most, and a
    // closed value is not handed out again.
    std::uintptr_t nextHandle = 0x1000;
    std::uint32_t nextListSerial = 1;
    std::unordered_map<std::uintptr_t, DeviceInfoList> lists;
    std::unordered_map<std::uintptr_t, OpenFile> files;
    std::unordered_set<void *> blocks;
};

LayerState &state();

// Callers hold the mutex.
std::uintptr_t newHandleValue(LayerState &s);

inline std::uintptr_t keyOf(const void *handle)
{
    return reinterpret_cast<std::uintptr_t>(handle);
}

inline HANDLE handleOf(std::uintptr_t key)
{
    return reinterpret_cast<HANDLE>(key);
}

// Sets the thread's last error and returns value, for one-line failure returns.
template <class T> T fail(DWORD error, T value)
{
    SetLastError(error);
    return value;
}

} // namespace qelt::winapi::detail
