// The running program's name, as the C library keeps it: the one place this glibc extension is used,
// for the lines a platform stand-in writes on standard error and the name a window system shows.
#pragma once

#include <cerrno>

namespace qelt::posix {

inline const char *ProgramName()
{
    return program_invocation_short_name;
}

} // namespace qelt::posix
