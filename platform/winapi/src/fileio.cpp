#include "layer_state.h"

#include <algorithm>

using namespace qelt::winapi;
using namespace qelt::winapi::detail;

namespace {

constexpr DWORD kFileFlagOverlapped = 0x40000000;

// The open file of a handle, its call counted; null for a handle that names none.
KernelDevice *beginCall(HANDLE handle)
{
    auto &s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.files.find(keyOf(handle));
    if (it == s.files.end() || it->second.closed)
        return nullptr;
    ++it->second.calls;
    return it->second.device.get();
}

void endCall(HANDLE handle)
{
    std::unique_ptr<KernelDevice> closed;
    {
        auto &s = state();
        std::lock_guard lock(s.mutex);
        auto it = s.files.find(keyOf(handle));
        if (--it->second.calls == 0 && it->second.closed) {
            closed = std::move(it->second.device);
            s.files.erase(it);
        }
    }
    // Destroyed outside the lock, as CloseHandle does.
}

// One counted call: ends when the scope does, however it is left.
class CallScope {
public:
    explicit CallScope(HANDLE handle) : handle_(handle), device_(beginCall(handle)) {}
    ~CallScope()
    {
        if (device_ != nullptr)
            endCall(handle_);
    }
    CallScope(const CallScope &) = delete;
    CallScope &operator=(const CallScope &) = delete;
    KernelDevice *device() const { return device_; }

private:
    HANDLE handle_;
    KernelDevice *device_;
};

} // namespace

extern "C" HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                     LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                                     DWORD dwFlagsAndAttributes, HANDLE hTemplateFile)
{
    // A device interface has no security descriptor of ours to apply and no template to copy.
    (void)lpSecurityAttributes;
    (void)hTemplateFile;
    auto &s = state();
    KernelDriver *driver;
    {
        std::lock_guard lock(s.mutex);
        driver = s.driver;
    }
    if (lpFileName == nullptr)
        return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    // Only existing device interfaces open here: nothing can be created or truncated.
    if (dwCreationDisposition != OPEN_EXISTING)
        return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    // DeviceIoControl serves synchronous calls only.
    if (dwFlagsAndAttributes & kFileFlagOverlapped)
        return fail(ERROR_NOT_SUPPORTED, INVALID_HANDLE_VALUE);
    if (driver == nullptr)
        return fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);

    // The driver knows its paths: asking it for a listing first would only list twice. Access and
    // sharing are the driver's to judge, as a driver judges them in its create request.
    std::unique_ptr<KernelDevice> device;
    const DWORD error = driver->open(lpFileName, {dwDesiredAccess, dwShareMode, dwFlagsAndAttributes}, device);
    if (error != ERROR_SUCCESS)
        return fail(error, INVALID_HANDLE_VALUE);
    if (device == nullptr)
        return fail(ERROR_GEN_FAILURE, INVALID_HANDLE_VALUE);

    std::lock_guard lock(s.mutex);
    const std::uintptr_t key = newHandleValue(s);
    s.files.emplace(key, OpenFile{std::move(device)});
    return handleOf(key);
}

extern "C" BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                                       LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                       LPOVERLAPPED lpOverlapped)
{
    const CallScope call(hDevice);
    if (call.device() == nullptr)
        return fail(ERROR_INVALID_HANDLE, FALSE);
    if (lpOverlapped != nullptr)
        return fail(ERROR_NOT_SUPPORTED, FALSE);
    if (lpBytesReturned == nullptr)
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    if ((lpInBuffer == nullptr && nInBufferSize != 0) || (lpOutBuffer == nullptr && nOutBufferSize != 0))
        return fail(ERROR_INVALID_PARAMETER, FALSE);

    DWORD returned = 0;
    const DWORD error =
        call.device()->ioControl(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize, &returned);
    *lpBytesReturned = std::min(returned, nOutBufferSize);
    if (error != ERROR_SUCCESS)
        return fail(error, FALSE);
    return TRUE;
}

extern "C" BOOL WINAPI CloseHandle(HANDLE hObject)
{
    std::unique_ptr<KernelDevice> device;
    {
        auto &s = state();
        std::lock_guard lock(s.mutex);
        auto it = s.files.find(keyOf(hObject));
        if (it == s.files.end() || it->second.closed)
            return fail(ERROR_INVALID_HANDLE, FALSE);
        // A call on another thread still uses it: the handle is gone now, the device with that call.
        if (it->second.calls != 0) {
            it->second.closed = true;
            return TRUE;
        }
        device = std::move(it->second.device);
        s.files.erase(it);
    }
    // The device goes here, outside the lock.
    device.reset();
    return TRUE;
}
