// The running program's name, for the lines the Linux code writes on standard error and the name a
// window system shows: one source for all of them, and only calls every POSIX system has.
#pragma once

#include <string>

#include <unistd.h>

namespace qelt {

/** The file name of the running program, without its folder: what the kernel's link to the
 * executable (/proc/self/exe) names, read once. Where there is no such link, as on a system that
 * mounts no /proc, "qelt": the lines still say whose they are. */
inline const char *ProgramName()
{
    static const std::string name = [] {
        char path[4096];
        const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
        if (length <= 0 || std::size_t(length) >= sizeof path)
            return std::string("qelt");
        std::string full(path, std::size_t(length));
        // The kernel's mark on a file replaced since it started, as an upgrade while it runs does.
        const std::string replaced = " (deleted)";
        if (full.size() > replaced.size() && full.compare(full.size() - replaced.size(), replaced.size(), replaced) == 0)
            full.resize(full.size() - replaced.size());
        return full.substr(full.find_last_of('/') + 1);
    }();
    return name.c_str();
}

} // namespace qelt
