/**
 * @file win32_kernel.h
 * The stand-in layer's lower seam: what a kernel driver offers the Windows-shaped
 * calls of win32api.h. The layer itself keeps the handles, device information
 * lists and per-thread last error; a driver only lists its interfaces and
 * serves opened devices. Not part of the Windows API: only the stand-in's own
 * code and the executables' composition include it.
 */
#pragma once

#include "win32api.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qelt::winapi {

/** One present device interface as a driver reports it. */
struct DeviceInterface {
    GUID classGuid;
    std::string path; ///< e.g. \\?\usb#vid_7a51&pid_1001#1-2#{...}, lower case
};

/** An opened device interface; destroyed by CloseHandle. */
class KernelDevice {
public:
    virtual ~KernelDevice() = default;
    /** Serves one I/O control. Returns ERROR_SUCCESS or the Windows error code to report;
     * *bytesReturned is set either way. Must never touch memory outside the two buffers. */
    virtual DWORD ioControl(DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize,
                            DWORD *bytesReturned) = 0;
};

/** What an open asks for, as the caller gave it to CreateFileA; a driver finds the same in its
 * create request. The disposition is always OPEN_EXISTING (the layer opens nothing else), and
 * FILE_FLAG_OVERLAPPED never comes (the layer serves synchronous calls only). */
struct OpenRequest {
    DWORD desiredAccess;
    DWORD shareMode;
    DWORD flagsAndAttributes;
};

/** A kernel driver: lists its present interfaces and opens them. */
class KernelDriver {
public:
    virtual ~KernelDriver() = default;
    /** Sets list to the present interfaces, of every class the driver serves (a fresh look
     * each call). ERROR_SUCCESS, or the error the listing failed with, which the class query
     * (SetupDiGetClassDevsA) then fails with; the list goes out, like open's device, beside the
     * error. */
    virtual DWORD interfaces(std::vector<DeviceInterface> &list) = 0;
    /** Opens the interface at path (exact, case-sensitive) as request asks. ERROR_SUCCESS and a
     * device, or an error code (ERROR_FILE_NOT_FOUND for a path that names no present
     * interface). */
    virtual DWORD open(std::string_view path, const OpenRequest &request, std::unique_ptr<KernelDevice> &device) = 0;
};

/** Installs the driver behind the layer (nullptr: none, so nothing is present). Not owned;
 * it must outlive every call into the layer. */
void installDriver(KernelDriver *driver);

bool operator==(const GUID &a, const GUID &b);

} // namespace qelt::winapi
