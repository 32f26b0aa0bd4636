/*
 * Builds the text of a desktop entry and puts it in place or takes it away through plain POSIX
 * calls. AutostartPath gives the path and AutostartEntry the text that WriteAutostart takes; it
 * makes the folders, fills a neighbouring file and renames it. Writing and removing return false
 * on failure and fill whyNot from errno. Nothing is kept between calls.
 */
#include "Autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

const char kEntryName[] = "/autostart/qelt-tray.desktop";

// Reads errno, so it has to be called before any close or unlink that may overwrite it.
std::string Why(const std::string &what, const std::string &path)
{
    return "cannot " + what + " " + path + ": " + std::strerror(errno);
}

// Every directory on the way to the file's own, as mkdir -p makes them.
bool MakeDirectories(const std::string &file, std::string &whyNot)
{
    // Starts past the leading slash and stops at the last one, so /a/b/c makes /a and /a/b but not
    // c.
    for (std::size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1)) {
        const std::string directory = file.substr(0, slash);
        if (mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) {
            whyNot = Why("make the folder", directory);
            return false;
        }
    }
    return true;
}

} // namespace

std::string AutostartPath(const char *xdgConfigHome, const char *home)
{
    if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/')
        return xdgConfigHome + std::string(kEntryName);
    if (home != nullptr && home[0] == '/')
        return home + std::string("/.config") + kEntryName;
    return {};
}

std::string DesktopExec(const std::string &program)
{
    // Within double quotes, " ` $ and \ take a backslash; then, the Exec key being a string, each
    // backslash takes another, and % is a field code unless doubled.
    std::string quoted = "\"";
    // Two passes, in this order: a $ in the path becomes \$ and then \\$, and a single backslash
    // ends as four.
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '%')
            value += "%%";
        else if (c == '\n')
            value += "\\n";
        else if (c == '\t')
            value += "\\t";
        else if (c == '\r')
            value += "\\r";
        else
            value += c;
    }
    return value;
}

std::string AutostartEntry(const std::string &program)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Qelt USB Audio indicator\n"
           "Comment=The reading of a Qelt USB audio device in the notification area\n"
           "Exec=" + DesktopExec(program) + "\n"
           "Icon=qelt-monitor\n"
           "Terminal=false\n";
}

bool WriteAutostart(const std::string &path, const std::string &entry, std::string &whyNot)
{
    if (!MakeDirectories(path, whyNot))
        return false;
    // Being in the same folder keeps the rename within one file system, where it replaces the old
    // entry in one step; O_TRUNC below clears a leftover partial file.
    const std::string partial = path + ".partial";
    const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        whyNot = Why("write", partial);
        return false;
    }
    std::size_t done = 0;
    while (done < entry.size()) {
        const ssize_t wrote = write(fd, entry.data() + done, entry.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            whyNot = Why("write", partial);
            close(fd);
            unlink(partial.c_str());
            return false;
        }
        done += std::size_t(wrote);
    }
    // A full disk may show only when the data reaches it.
    const bool synced = fsync(fd) == 0;
    // When fsync fails, close is skipped here and done below; a close that itself failed is not
    // repeated, since the descriptor's number may already be in use again.
    if (!synced || close(fd) != 0) {
        whyNot = Why("write", partial);
        if (!synced)
            close(fd);
        unlink(partial.c_str());
        return false;
    }
    if (rename(partial.c_str(), path.c_str()) != 0) {
        whyNot = Why("write", path);
        unlink(partial.c_str());
        return false;
    }
    return true;
}

bool RemoveAutostart(const std::string &path, std::string &whyNot)
{
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        whyNot = Why("remove", path);
        return false;
    }
    return true;
}

bool AutostartExists(const std::string &path)
{
    struct stat info;
    // stat follows links, so a dangling one counts as no entry; an empty path does too.
    return !path.empty() && stat(path.c_str(), &info) == 0;
}
