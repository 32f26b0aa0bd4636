/*
 * Ties a USB device's kernel name to its place on the bus, and decides whether a sound system's
 * description means that same device. LocateUsbUnit fills a UsbUnit from sysfs, and IsUnit weighs
 * a UsbIdentity against it by the first kind of evidence both sides have. The small parsers for
 * files, numbers and IDs are shared with the ALSA and PipeWire readers and report bad input as
 * false or 0. Nothing is remembered between calls.
 */
#include "usb_unit.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace qelt::audio {

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A USB device's kernel name: the bus, '-', then port numbers joined by '.' ("1-2", "3-1.4").
bool IsDeviceName(const std::string &name)
{
    std::size_t i = 0;
    while (i < name.size() && IsDigit(name[i]))
        ++i;
    if (i == 0 || i >= name.size() || name[i] != '-')
        return false;
    // True while the last character was a digit, so each port needs one: "1-2.", "1-.2" and
    // "1-2..3" all fail. A slash fails too, which LocateUsbUnit relies on when it puts the name
    // into a path.
    bool digit = false;
    for (++i; i < name.size(); ++i) {
        if (IsDigit(name[i]))
            digit = true;
        else if (name[i] == '.' && digit)
            digit = false;
        else
            return false;
    }
    return digit;
}

std::vector<std::string> Components(const std::string &path)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Empty parts are dropped, so "/a//b/" gives "a" and "b". Once end is the size, start passes
    // it and the loop stops.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The USB device a sysfs path leads through: the name before its interface ("1-2" of "1-2:1.0").
std::string DeviceInSysfsPath(const std::string &path)
{
    std::string device;
    // Only interface parts count and the last one wins: in ".../1-2/1-2.3/1-2.3:1.0" the hub "1-2"
    // has no colon, and the result is "1-2.3".
    for (const std::string &part : Components(path)) {
        const std::size_t colon = part.find(':');
        if (colon != std::string::npos && IsDeviceName(part.substr(0, colon)))
            device = part.substr(0, colon);
    }
    return device;
}

std::string PortsOf(const std::string &name)
{
    return name.substr(name.find('-') + 1);
}

// udev's "<controller>-usb-0:<ports>:<configuration>.<interface>": the controller's own name (the
// last part before "-usb-") and the ports.
bool ReadBusPath(const std::string &busPath, std::string &controller, std::string &ports)
{
    const std::size_t usb = busPath.rfind("-usb-0:");
    if (usb == std::string::npos)
        return false;
    // For "pci-0000:00:14.0-usb-0:2:1.0" this is "pci-0000:00:14.0"; what follows its first dash
    // is the controller "0000:00:14.0", and the ports are "2".
    const std::string before = busPath.substr(0, usb);
    const std::size_t dash = before.find('-');
    controller = dash == std::string::npos ? before : before.substr(dash + 1);
    const std::string rest = busPath.substr(usb + 7);
    const std::size_t colon = rest.find(':');
    ports = rest.substr(0, colon);
    // A bus number put in front lets the device name check test the port list as well.
    return colon != std::string::npos && IsDeviceName("0-" + ports);
}

} // namespace

bool ReadSmallFile(const std::string &path, std::string &text, std::size_t limit)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    text.assign(limit, '\0');
    std::size_t got = 0;
    // One read may return less than asked for, so it goes on until the end or the limit. A read
    // error ends it like the end of the file: the result is still true, and text may be short or
    // empty.
    while (got < limit) {
        const ssize_t n = read(fd, text.data() + got, limit - got);
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    close(fd);
    text.resize(got);
    return true;
}

bool LeadingNumber(const std::string &text, unsigned &value)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    unsigned long long n = 0;
    const std::size_t first = i;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        // Checked after each digit, so n cannot overflow however long the text is: 1000000000
        // passes, 1000000001 does not. On failure value is left as it was.
        n = n * 10 + unsigned(text[i] - '0');
        if (n > 1000000000ull)
            return false;
    }
    if (i == first)
        return false;
    value = unsigned(n);
    return true;
}

std::uint16_t UsbIdOf(const std::string &text)
{
    std::size_t i = text.rfind("0x", 0) == 0 ? 2 : 0;
    // Exactly four digits after the optional "0x"; a trailing newline already makes the text
    // invalid, so callers cut it off first.
    if (text.size() - i != 4)
        return 0;
    unsigned id = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        const int digit = IsDigit(c) ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0)
            return 0;
        id = id * 16 + unsigned(digit);
    }
    return std::uint16_t(id);
}

bool LocateUsbUnit(const std::string &sysRoot, std::uint16_t vendorId, std::uint16_t productId,
                   const std::string &name, UsbUnit &unit)
{
    // The name comes from the device's path: only a USB device's name may become a path here.
    if (!IsDeviceName(name))
        return false;
    const std::string dir = sysRoot + "/bus/usb/devices/" + name;
    std::string text;
    // Set before the files are read, so after a failure unit may hold a bus number without an
    // address; LinuxHost::read fills it anew in that case.
    unit = {vendorId, productId, name, 0, 0, {}};
    if (!ReadSmallFile(dir + "/busnum", text) || !LeadingNumber(text, unit.bus) ||
        !ReadSmallFile(dir + "/devnum", text) || !LeadingNumber(text, unit.address))
        return false;
    char target[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length. If it
    // fails, the controller stays empty and the unit still counts as located.
    const ssize_t n = readlink(dir.c_str(), target, sizeof target - 1);
    if (n > 0) {
        // ".../0000:00:14.0/usb1/1-2": the controller is the part before the root hub.
        const std::vector<std::string> parts = Components(std::string(target, std::size_t(n)));
        // Starts at 1 because the part before the root hub is taken. The digit check keeps other
        // names that begin with "usb" from passing for a root hub.
        for (std::size_t i = 1; i < parts.size(); ++i)
            if (parts[i].rfind("usb", 0) == 0 && parts[i].size() > 3 && IsDigit(parts[i][3]))
                unit.controller = parts[i - 1];
    }
    return true;
}

bool IsUnit(const UsbIdentity &identity, const UsbUnit &unit, int unitsAlsaCard)
{
    // An ID of 0 was not told and so speaks neither for nor against the unit.
    if ((identity.vendorId != 0 && identity.vendorId != unit.vendorId) ||
        (identity.productId != 0 && identity.productId != unit.productId))
        return false;
    // The first evidence at hand decides: card number, then sysfs path, then bus path. A mismatch
    // is final, and the weaker kinds are not asked.
    if (identity.alsaCard >= 0 && unitsAlsaCard >= 0)
        return identity.alsaCard == unitsAlsaCard;
    if (const std::string device = DeviceInSysfsPath(identity.sysfsPath); !device.empty())
        return device == unit.name;
    std::string controller, ports;
    // The bus path lacks the kernel's bus number: ports "2" fit both "1-2" and "3-2". The
    // controller tells these apart, but only when it is known.
    if (ReadBusPath(identity.busPath, controller, ports))
        return ports == PortsOf(unit.name) && (unit.controller.empty() || controller == unit.controller);
    return false;
}

} // namespace qelt::audio
