#include "layer_state.h"

#include <cstring>
#include <new>

using namespace qelt::winapi::detail;

namespace {
// Far beyond anything the device code asks for; a larger request fails like an exhausted heap
// instead of reaching the allocator (which the sanitizers would abort on).
constexpr SIZE_T kLargestBlock = SIZE_T(1) << 30;
} // namespace

extern "C" HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes)
{
    // Movable and discardable memory belong to the 16-bit heap model; only fixed blocks here.
    if (uFlags & ~UINT(LMEM_FIXED | LMEM_ZEROINIT))
        return fail<HLOCAL>(ERROR_INVALID_PARAMETER, nullptr);
    if (uBytes > kLargestBlock)
        return fail<HLOCAL>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    // A zero-byte block is still a distinct, freeable block.
    const SIZE_T size = uBytes == 0 ? 1 : uBytes;
    // Zeroed here rather than by calloc, which never takes malloc's per-thread cache of blocks
    // just freed, where the device code's few sizes come back every request. Not malloc, which
    // the compiler turns back into calloc when a memset of it follows.
    void *block = ::operator new(size, std::nothrow);
    if (block == nullptr)
        return fail<HLOCAL>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    if (uFlags & LMEM_ZEROINIT)
        std::memset(block, 0, size);
    auto &s = state();
    std::lock_guard lock(s.mutex);
    s.blocks.insert(block);
    return block;
}

extern "C" HLOCAL WINAPI LocalFree(HLOCAL hMem)
{
    if (hMem == nullptr)
        return nullptr;
    {
        auto &s = state();
        std::lock_guard lock(s.mutex);
        if (s.blocks.erase(hMem) == 0)
            return fail(ERROR_INVALID_HANDLE, hMem);
    }
    ::operator delete(hMem);
    return nullptr;
}
