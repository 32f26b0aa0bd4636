// The layer's process-wide tables. Leaked on purpose: the process's device object closes
// its handle from a static destructor, which may run after ours would have.
#pragma once

#include "win32_testing.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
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
    // A plain loop: the library's find unrolls into far more code, all of it fetched afresh at
    // each tick of a program that is idle in between.
    iterator find(const Key &key)
    {
        iterator it = entries_.begin();
        while (it != entries_.end() && it->first != key)
            ++it;
        return it;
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
    SmallTable<std::uintptr_t, OpenFile> files;
    SmallTable<void *, bool> blocks;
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
