// The layer's process-wide tables. Leaked on purpose: the process's device object closes
// its handle from a static destructor, which may run after ours would have.
#pragma once

#include "win32_kernel.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qelt::win32::detail {

struct DeviceInfoList {
    std::uint32_t serial; // tags the members' Reserved field
    GUID classGuid;
    std::vector<DeviceInterface> members;
};

// Handles, lists and blocks live a few at a time: a flat table keeps them in one block of
// memory, where a hash table would spread them over its buckets and a node each, all of it
// to be fetched again at every tick. Erasing moves the last entry into the gap.
template <class Key, class Value> class SmallTable {
public:
    using Entry = std::pair<Key, Value>;
    using iterator = typename std::vector<Entry>::iterator;

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    iterator find(const Key &key)
    {
        return std::find_if(entries_.begin(), entries_.end(), [&](const Entry &e) { return e.first == key; });
    }
    void emplace(const Key &key, Value value) { entries_.emplace_back(key, std::move(value)); }
    void erase(iterator it)
    {
        if (it + 1 != entries_.end())
            *it = std::move(entries_.back());
        entries_.pop_back();
    }
    std::size_t erase(const Key &key)
    {
        const iterator it = find(key);
        if (it == end())
            return 0;
        erase(it);
        return 1;
    }

private:
    std::vector<Entry> entries_;
};

struct LayerState {
    std::mutex mutex;
    KernelDriver *driver = nullptr;
    // Handles and lists share one counter, so a value names one kind of object at most, and a
    // closed value is not handed out again.
    std::uintptr_t nextHandle = 0x1000;
    std::uint32_t nextListSerial = 1;
    SmallTable<std::uintptr_t, DeviceInfoList> lists;
    // shared: a call in flight keeps its device alive while another thread closes the handle.
    SmallTable<std::uintptr_t, std::shared_ptr<KernelDevice>> files;
    SmallTable<void *, bool> blocks;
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
