/**
 * @file win32_testing.h
 * What only the Windows-shaped layer can tell a test: device information lists and local memory
 * are the layer's alone and never reach a driver, so no recorder behind the lower seam
 * (win32_kernel.h) could count them. Both counts are the sizes of tables the layer keeps anyway.
 * The programs never include this.
 */
#pragma once

#include "win32_kernel.h"

#include <cstddef>

namespace qelt::winapi {

/** Device information lists not yet destroyed. */
std::size_t openDeviceInfoListCount();

/** LocalAlloc blocks not yet freed. */
std::size_t liveLocalAllocations();

} // namespace qelt::winapi
