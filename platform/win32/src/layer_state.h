// The layer's process-wide tables. Leaked on purpose: the process's device object closes
// its handle from a static destructor, which may run after ours would have.
#pragma once

#include "win32_kernel.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qelt::win32::detail {

struct DeviceInfoList {
    std::uint32_t serial; // tags the members' Reserved field
    GUID classGuid;
    std::vector<DeviceInterface> members;
};

struct LayerState {
    std::mutex mutex;
    KernelDriver *driver = nullptr;
    // Handles and lists share one counter, so a value names one kind of object at most, and a
    // closed value is not handed out again.
    std::uintptr_t nextHandle = 0x1000;
    std::uint32_t nextListSerial = 1;
    std::unordered_map<std::uintptr_t, DeviceInfoList> lists;
    // shared: a call in flight keeps its device alive while another thread closes the handle.
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelDevice>> files;
    std::unordered_set<void *> blocks;
    CreateFileRecord lastCreateFile;
    LayerFaults faults;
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

} // namespace qelt::win32::detail
