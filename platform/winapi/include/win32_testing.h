/**
 * @file win32_testing.h
 * What only the Windows-shaped layer can tell a test: each fact here happens inside the layer
 * and never reaches a driver, so no recorder behind the lower seam (win32_kernel.h) could see
 * it. The programs never include this.
 */
#pragma once

#include "win32_kernel.h"

#include <cstddef>
#include <string>

namespace qelt::winapi {

/** What the last CreateFileA call asked for (made is false before the first call): the driver
 * is handed only the path, never the access, sharing and disposition the device code chose. */
struct CreateFileRecord {
    bool made = false;
    std::string path; ///< empty for a NULL path
    DWORD desiredAccess = 0;
    DWORD shareMode = 0;
    DWORD creationDisposition = 0;
    DWORD flagsAndAttributes = 0;
};
CreateFileRecord lastCreateFile();

/** Handles from CreateFileA not yet closed: the layer's handle table, which also holds the
 * handles of failed opens that no driver ever saw. */
std::size_t openHandleCount();

/** Device information lists not yet destroyed: lists are the layer's alone. */
std::size_t openDeviceInfoListCount();

/** LocalAlloc blocks not yet freed: memory is the layer's alone. */
std::size_t liveLocalAllocations();

/** Misbehaviour a real platform can show but no driver can cause, for tests of the callers. */
struct LayerFaults {
    DWORD enumerationError = ERROR_SUCCESS; ///< nonzero: SetupDiEnumDeviceInterfaces fails with it at every index
    DWORD reportedDetailSize = 0;           ///< nonzero: the detail size query reports this size instead
};
void setLayerFaults(const LayerFaults &faults);

} // namespace qelt::winapi
