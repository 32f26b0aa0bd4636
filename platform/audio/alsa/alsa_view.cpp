/*
 * Finds the ALSA card that is a given USB unit and reads from procfs how its playback stream is
 * being used. ReadAlsa walks the numbered card, PCM and substream folders in ascending order;
 * CardIsUnit picks the card, and Substream turns a substream's files into a TDeviceStream, one of
 * which ends up in host.device. AlsaFormat translates the kernel's format name for it. No state is
 * kept between calls, and a parameter or status file that cannot be read leaves defaults instead
 * of stopping the walk.
 */
#include "alsa_view.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace qelt::audio::alsa {

namespace {

// The processes that mix applications' streams into a device they hold.
const char *const kSoundServers[] = {"pipewire", "pulseaudio", "jackd", "jackdbus"};

// The numbers N of a folder's entries named prefix, N, suffix ("card1", "pcm0p"), in order.
std::vector<unsigned> Numbered(const std::string &dir, const char *prefix, const char *suffix)
{
    // Collected first and sorted as numbers, since readdir promises no order and text order would
    // put card10 before card2.
    std::vector<unsigned> numbers;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return numbers;
    const std::size_t pre = std::strlen(prefix), post = std::strlen(suffix);
    while (const dirent *entry = readdir(d)) {
        const std::string name = entry->d_name;
        // Requiring more than prefix and suffix leaves at least one character for the number:
        // "card" alone is dropped for its length, "pcm0c" for not ending in "p".
        if (name.size() <= pre + post || name.compare(0, pre, prefix) != 0 ||
            name.compare(name.size() - post, post, suffix) != 0)
            continue;
        const std::string digits = name.substr(pre, name.size() - pre - post);
        // LeadingNumber alone would take "1x" as 1, so the middle must be digits throughout.
        unsigned n = 0;
        if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
            LeadingNumber(digits, n))
            numbers.push_back(n);
    }
    closedir(d);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// The value of "key: value" in a procfs text, blanks around it removed; false when no line has it.
bool Field(const std::string &text, const char *key, std::string &value)
{
    const std::size_t length = std::strlen(key);
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        // On a last line without a newline this goes past the size and ends the loop.
        start = end + 1;
        if (line.compare(0, length, key) != 0)
            continue;
        // The key was matched only as a prefix. Skipping blanks and then asking for the colon
        // accepts "owner_pid   : 1234" and refuses a longer key that merely begins the same way.
        std::size_t at = length;
        while (at < line.size() && line[at] == ' ')
            ++at;
        if (at >= line.size() || line[at] != ':')
            continue;
        ++at;
        while (at < line.size() && line[at] == ' ')
            ++at;
        std::size_t last = line.size();
        while (last > at && (line[last - 1] == ' ' || line[last - 1] == '\r'))
            --last;
        value = line.substr(at, last - at);
        return true;
    }
    return false;
}

// ALSA writes just "closed" into the files of a substream that nobody has open.
bool Closed(const std::string &text)
{
    return text.rfind("closed", 0) == 0;
}

// Without a newline find gives npos, and substr then takes the whole text.
std::string FirstLine(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

// "7a51:1002" and "001/002".
bool CardIsUnit(const std::string &card, const UsbUnit &unit)
{
    std::string id, bus;
    if (!ReadSmallFile(card + "/usbid", id, 64) || !ReadSmallFile(card + "/usbbus", bus, 64))
        return false;
    id = FirstLine(id);
    bus = FirstLine(bus);
    const std::size_t colon = id.find(':'), slash = bus.find('/');
    // The IDs are compared as hexadecimal and the numbers as decimal, so "001/002" is bus 1,
    // address 2. A vendor ID of 0 is refused because UsbIdOf also gives 0 for text it cannot read,
    // and two unknowns must not match.
    unsigned busNumber = 0, address = 0;
    return colon != std::string::npos && slash != std::string::npos &&
           UsbIdOf(id.substr(0, colon)) == unit.vendorId && UsbIdOf(id.substr(colon + 1)) == unit.productId &&
           unit.vendorId != 0 && LeadingNumber(bus.substr(0, slash), busNumber) &&
           LeadingNumber(bus.substr(slash + 1), address) && busNumber == unit.bus && address == unit.address;
}

// One playback substream: open or not, its parameters, its holder.
TDeviceStream Substream(const std::string &procRoot, const std::string &sub)
{
    TDeviceStream stream;
    std::string params, status;
    if (!ReadSmallFile(sub + "/hw_params", params) || Closed(params))
        return stream;
    stream.open = true;
    std::string format, rate, channels;
    unsigned rateHz = 0, count = 0;
    // Without a format and a rate the parameters say nothing ("no setup", or a file cut short).
    if (Field(params, "format", format) && Field(params, "rate", rate) && LeadingNumber(rate, rateHz)) {
        // A missing or unreadable channel count leaves 0 but keeps the format.
        if (Field(params, "channels", channels))
            LeadingNumber(channels, count);
        stream.format = AlsaFormat(format, rateHz, count);
    }
    // The two files are read one after the other, so the substream may have been closed in
    // between. It then still counts as open, but without a state or a holder.
    if (ReadSmallFile(sub + "/status", status) && !Closed(status)) {
        std::string state, pid;
        // A draining stream is still playing what is left in its buffer.
        stream.running = Field(status, "state", state) && (state == "RUNNING" || state == "DRAINING");
        if (Field(status, "owner_pid", pid) && LeadingNumber(pid, stream.holderPid) && stream.holderPid != 0) {
            std::string comm;
            if (ReadSmallFile(procRoot + "/" + std::to_string(stream.holderPid) + "/comm", comm, 64))
                stream.holder = FirstLine(comm);
        }
    }
    for (const char *server : kSoundServers)
        stream.holderIsServer = stream.holderIsServer || stream.holder == server;
    return stream;
}

} // namespace

TSampleFormat AlsaFormat(const std::string &name, unsigned rateHz, unsigned channels)
{
    TSampleFormat format;
    format.name = name;
    format.channels = channels;
    std::string rest = name;
    unsigned bits = 0;
    if (rest.rfind("DSD_U", 0) == 0 && LeadingNumber(rest.substr(5), bits)) {
        // A DSD word holds that many one-bit samples of a channel: the rate in words times its bits.
        format.kind = TSampleFormat::Dsd;
        format.bits = 1;
        // For "DSD_U32_BE" at 88200 words a second: 88200 * 32 = 2822400, and 2822400 / 44100 =
        // 64. The 1ull widens the product before it can overflow 32 bits. A rate that is no whole
        // multiple of 44100 gives 0.
        const unsigned long long bitRate = 1ull * rateHz * bits;
        format.dsdMultiple = bitRate % 44100 == 0 ? unsigned(bitRate / 44100) : 0;
        return format;
    }
    format.rateHz = rateHz;
    // FLOAT64 has to be tried before FLOAT, which is a prefix of it.
    if (rest.rfind("FLOAT64", 0) == 0) {
        format.kind = TSampleFormat::Float;
        format.bits = 64;
    } else if (rest.rfind("FLOAT", 0) == 0) {
        format.kind = TSampleFormat::Float;
        format.bits = 32;
    } else if (!rest.empty() && (rest[0] == 'S' || rest[0] == 'U') && LeadingNumber(rest.substr(1), bits) && bits >= 8 && bits <= 32) {
        // The digits are the sample's width, not that of its container: "S24_LE" and "S24_3LE"
        // both give 24. Names that reach no branch keep the default kind.
        format.kind = TSampleFormat::Integer;
        format.bits = bits;
    }
    return format;
}

int ReadAlsa(const std::string &procRoot, const UsbUnit &unit, THostSide &host)
{
    const std::string asound = procRoot + "/asound";
    // Opened only to learn whether the folder can be listed. The source is noted before any card
    // is looked at, so a host with ALSA but without the unit can be told from one without ALSA.
    if (DIR *d = opendir(asound.c_str())) {
        closedir(d);
        host.sources.push_back("alsa");
    } else {
        return -1;
    }
    for (unsigned card : Numbered(asound, "card", "")) {
        const std::string dir = asound + "/card" + std::to_string(card);
        if (!CardIsUnit(dir, unit))
            continue;
        host.matched = true;
        // Clears what an earlier reading left; known then says that the card was found, even if no
        // substream is open.
        host.device = {};
        host.device.known = true;
        for (unsigned pcm : Numbered(dir, "pcm", "p")) {
            const std::string pcmDir = dir + "/pcm" + std::to_string(pcm) + "p";
            for (unsigned sub : Numbered(pcmDir, "sub", "")) {
                const TDeviceStream stream = Substream(procRoot, pcmDir + "/sub" + std::to_string(sub));
                // The first open substream is taken and gives way only to a running one. With sub0
                // open but paused and sub1 running, sub1 wins, and later ones no longer replace
                // it.
                if (stream.open && (!host.device.open || (stream.running && !host.device.running))) {
                    host.device = stream;
                    // The assignment above overwrote the flag with the substream's own.
                    host.device.known = true;
                }
            }
        }
        // The first card that is the unit ends the search.
        return int(card);
    }
    return -1;
}

} // namespace qelt::audio::alsa
