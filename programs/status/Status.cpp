#include "Status.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>

#ifndef QELT_VERSION
#define QELT_VERSION "unknown"
#endif

namespace {

const char kProgram[] = "qelt-status";
const char kUsage[] = "usage: qelt-status [--json | --format text|json|waybar] [--watch]";
const int kSchema = 1;

// The window's own intervals: searching, then connected.
const unsigned kSearchIntervalMs = 300;
const unsigned kConnectedIntervalMs = 1000;

const char *Name(const TReading &reading)
{
    return SupportedDevices[reading.row].name;
}

std::string Presence(const TReading &reading)
{
    return reading.kind == TReading::Absent ? std::string(NoDeviceText) : std::string(Name(reading)) + DevicePresentText;
}

const char *Reason(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED: return "permission denied";
    case ERROR_SEM_TIMEOUT: return "the device does not answer";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_DEVICE_NOT_CONNECTED: return "the device is gone";
    default: return "the device or its driver refused a request";
    }
}

// The reading as a person says it, without the model's name.
std::string Description(const TReading &reading)
{
    if (reading.kind == TReading::Unreadable)
        return std::string("cannot be read (") + Reason(reading.error) + ")";
    return StatusPhrase(reading.registers, TPhraseFor::Eye);
}

// What a reading means; nothing at all unless it was read.
TStatusMeaning MeaningOf(const TReading &reading)
{
    return reading.kind == TReading::Read ? MeaningOf(reading.registers) : TStatusMeaning{};
}

void AppendJsonString(std::string &out, std::string_view text)
{
    out += '"';
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    out += '"';
}

void AppendJsonText(std::string &out, const char *text)
{
    if (text == nullptr)
        out += "null";
    else
        AppendJsonString(out, text);
}

void AppendJsonNumber(std::string &out, unsigned value)
{
    if (value == 0)
        out += "null";
    else
        out += std::to_string(value);
}

// "vid_7a51&pid_1002" gives "7a51" and "1002".
std::string_view IdIn(const char *fragment, const char *key)
{
    const char *at = std::strstr(fragment, key);
    if (at == nullptr || std::strlen(at) < std::strlen(key) + 4)
        return {};
    return std::string_view(at + std::strlen(key), 4);
}

} // namespace

std::string TextLine(const TReading &reading)
{
    if (reading.kind == TReading::Absent)
        return "No supported device";
    return std::string(Name(reading)) + ": " + Description(reading);
}

std::string JsonLine(const TReading &reading)
{
    const TStatusMeaning m = MeaningOf(reading);
    std::string out = "{\"schema\":" + std::to_string(kSchema) + ",\"device\":";
    if (reading.kind == TReading::Absent) {
        out += "null";
    } else {
        const char *fragment = SupportedDevices[reading.row].hardwareId;
        out += "{\"name\":";
        AppendJsonString(out, Name(reading));
        out += ",\"vendor_id\":";
        AppendJsonString(out, IdIn(fragment, "vid_"));
        out += ",\"product_id\":";
        AppendJsonString(out, IdIn(fragment, "pid_"));
        out += '}';
    }
    out += ",\"state\":";
    AppendJsonText(out, m.state);
    out += ",\"format\":";
    AppendJsonText(out, m.format);
    out += ",\"rate_hz\":";
    AppendJsonNumber(out, m.rateHz);
    out += ",\"dsd_multiple\":";
    AppendJsonNumber(out, m.dsdMultiple);
    out += ",\"bits\":";
    AppendJsonNumber(out, m.bits);
    out += ",\"texts\":{\"presence\":";
    AppendJsonString(out, Presence(reading));
    const char *const keys[4] = {"play_state", "format", "rate", "bit_depth"};
    for (int i = 0; i < 4; ++i) {
        out += ",\"";
        out += keys[i];
        out += "\":";
        AppendJsonText(out, m.lines.caption[i]);
    }
    out += "},\"registers\":";
    if (reading.kind == TReading::Read) {
        const TStatusSnapshot &r = reading.registers;
        out += "{\"a4\":" + std::to_string(r.rateCode) + ",\"a5\":" + std::to_string(r.registerA5) +
               ",\"a6\":" + std::to_string(r.statusFlags) + ",\"a7\":" + std::to_string(r.bitDepthCode) + '}';
    } else {
        out += "null";
    }
    out += ",\"error\":";
    if (reading.kind == TReading::Unreadable) {
        out += "{\"code\":" + std::to_string(reading.error) + ",\"message\":";
        AppendJsonString(out, Reason(reading.error));
        out += '}';
    } else {
        out += "null";
    }
    out += '}';
    return out;
}

TReading TStatusPoller::Look()
{
    if (Device.IsConnected())
        Device.RefreshPresence();
    if (!Device.IsConnected()) {
        Device.SetKsMode(true);
        for (int tried = 0; tried < 3 && !Device.IsConnected(); ++tried) {
            row_ = (row_ + 1) % 3;
            Device.SetHardwareId(SupportedDevices[row_].hardwareId);
            Device.Detect();
        }
    }
    TReading reading;
    if (!Device.IsConnected())
        return reading;
    reading.row = row_;
    TStatusSnapshot read = {};
    const unsigned got = ReadStatusRegisters(read, &reading.error);
    // A reading with a byte missing would mix this look with none: all four, or unreadable.
    if (got == kAllStatusRegisters) {
        reading.kind = TReading::Read;
        reading.registers = read;
        reading.error = ERROR_SUCCESS;
    } else {
        reading.kind = TReading::Unreadable;
    }
    return reading;
}

unsigned TStatusPoller::NextIntervalMs() const
{
    return Device.IsConnected() ? kConnectedIntervalMs : kSearchIntervalMs;
}

namespace {

// What a status bar shows, at most about twenty characters: "176.4 kHz 32 bit", "DSD128 DoP",
// "DSD256", "Mute", "Idle".
std::string BarText(const TReading &reading)
{
    if (reading.kind == TReading::Absent)
        return "No device";
    if (reading.kind == TReading::Unreadable)
        return "Unreadable";
    const TStatusMeaning m = MeaningOf(reading);
    if (std::string_view(m.state) != "playing")
        return StatusPhrase(reading.registers, TPhraseFor::Eye);
    if (reading.registers.statusFlags & kFlagDsd) {
        if (m.format == nullptr)
            return "DSD";
        return "DSD" + std::to_string(m.dsdMultiple) + (std::string_view(m.format) == "dop" ? " DoP" : "");
    }
    std::string text = m.rateHz != 0 ? Kilohertz(m.rateHz, TPhraseFor::Eye) : "PCM";
    // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict, falsely) on " " + std::string.
    if (m.bits != 0) {
        text += ' ';
        text += std::to_string(m.bits);
        text += " bit";
    }
    return text;
}

} // namespace

std::string WaybarLine(const TReading &reading)
{
    const TStatusMeaning m = MeaningOf(reading);
    const char *cls = reading.kind == TReading::Absent       ? "absent"
                      : reading.kind == TReading::Unreadable ? "unreadable"
                                                             : m.state;
    // The window's reading, as a person reads it, and why a device is unreadable.
    std::string tooltip =
        ReadingPhrase(reading.kind == TReading::Absent ? nullptr : &SupportedDevices[reading.row],
                      reading.kind == TReading::Read ? &reading.registers : nullptr, TPhraseFor::Eye);
    if (reading.kind == TReading::Unreadable)
        tooltip += std::string(" (") + Reason(reading.error) + ")";
    std::string out = "{\"text\":";
    AppendJsonString(out, BarText(reading));
    out += ",\"tooltip\":";
    AppendJsonString(out, tooltip);
    out += ",\"class\":";
    AppendJsonString(out, cls);
    // A DSD rate the device does not name has no format: it is shown as playing.
    out += ",\"alt\":";
    AppendJsonString(out, m.format != nullptr ? m.format : cls);
    out += '}';
    return out;
}

std::string LineFor(const TReading &reading, TOutputFormat format)
{
    switch (format) {
    case TOutputFormat::Json: return JsonLine(reading);
    case TOutputFormat::Waybar: return WaybarLine(reading);
    case TOutputFormat::Text: break;
    }
    return TextLine(reading);
}

std::string ShownArgument(std::string_view argument)
{
    const std::size_t kMost = 64;
    std::string shown;
    for (std::size_t i = 0; i < argument.size() && i < kMost; ++i) {
        const auto byte = static_cast<unsigned char>(argument[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += char(byte);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            shown += escape;
        }
    }
    if (argument.size() > kMost)
        shown += "...";
    return shown;
}

namespace {

struct TOptions {
    TOutputFormat format = TOutputFormat::Text;
    bool watch = false;
    bool help = false;
    bool version = false;
};

bool UsageError(const std::string &what)
{
    std::fprintf(stderr, "%s: %s\n%s\n", kProgram, what.c_str(), kUsage);
    return false;
}

bool FormatNamed(std::string_view name, TOutputFormat &format)
{
    if (name == "text")
        format = TOutputFormat::Text;
    else if (name == "json")
        format = TOutputFormat::Json;
    else if (name == "waybar")
        format = TOutputFormat::Waybar;
    else
        return false;
    return true;
}

bool ParseOptions(int argc, char **argv, TOptions &options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--json") {
            options.format = TOutputFormat::Json;
        } else if (arg == "--watch") {
            options.watch = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--format" || arg.rfind("--format=", 0) == 0) {
            std::string_view name;
            if (arg == "--format") {
                if (i + 1 >= argc)
                    return UsageError("--format needs text, json or waybar");
                name = argv[++i];
            } else {
                name = arg.substr(9);
            }
            if (!FormatNamed(name, options.format))
                return UsageError("unknown format '" + ShownArgument(name) + "' (text, json or waybar)");
        } else if (arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option '" + ShownArgument(arg) + "'");
        } else {
            return UsageError("unexpected argument '" + ShownArgument(arg) + "'");
        }
    }
    return true;
}

// Writes one line and hands it on at once (a status bar reads a pipe). False when it could not be
// written: a full disk, a closed output, a reader gone.
bool WriteLine(const std::string &line)
{
    return std::fputs(line.c_str(), stdout) >= 0 && std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
}

// What a failed write ends with: a reader that went away is the normal end of a pipeline and needs
// no word; anything else is said.
int OutputFailed(const TStatusPlatform &platform)
{
    const int error = errno;
    if (!platform.readerGone())
        std::fprintf(stderr, "%s: cannot write to standard output: %s\n", kProgram, std::strerror(error));
    return kExitOutputGone;
}

void Explain(const TReading &reading, const TStatusPlatform &platform)
{
    if (reading.kind != TReading::Unreadable)
        return;
    if (reading.error == ERROR_ACCESS_DENIED && platform.explainsRefusals)
        return;
    std::fprintf(stderr, "%s: %s: cannot read the device: %s (error %lu)\n", kProgram, Name(reading),
                 Reason(reading.error), static_cast<unsigned long>(reading.error));
}

int ExitStatus(const TReading &reading)
{
    switch (reading.kind) {
    case TReading::Read: return kExitRead;
    case TReading::Unreadable: return kExitUnreadable;
    case TReading::Absent: break;
    }
    return kExitNoDevice;
}

} // namespace

int StatusMain(int argc, char **argv, const TStatusPlatform &platform)
{
    TOptions options;
    if (!ParseOptions(argc, argv, options))
        return kExitUsage;
    if (options.help || options.version) {
        const std::string text =
            options.version ? std::string(kProgram) + " " + QELT_VERSION
                            : std::string(kUsage) +
                                  "\n"
                                  "Prints what the supported USB audio device plays, read from the device itself.\n"
                                  "  --json           one JSON object (see qelt-status(1) for its fields)\n"
                                  "  --format FORMAT  text (the default), json, or waybar for a Waybar custom module\n"
                                  "  --watch          keep reading and print again whenever what it prints changes\n"
                                  "  --help, --version\n"
                                  "Exit status: 0 read (and a watch asked to stop), 1 no supported device, 2 usage,\n"
                                  "3 found but not readable, 4 the output could not be written or its reader went away.";
        return WriteLine(text) ? kExitRead : OutputFailed(platform);
    }

    TStatusPoller poller;
    if (!options.watch) {
        const TReading reading = poller.Look();
        if (!WriteLine(LineFor(reading, options.format)))
            return OutputFailed(platform);
        Explain(reading, platform);
        return ExitStatus(reading);
    }

    platform.watchBegins();
    // What was printed last: a look that would print the same line prints nothing, whatever bytes
    // it read that the line does not show.
    std::string last;
    bool printed = false;
    for (;;) {
        const auto start = std::chrono::steady_clock::now();
        platform.doing(TWatchStep::Looking);
        const TReading reading = poller.Look();
        const std::string line = LineFor(reading, options.format);
        if (!printed || line != last) {
            platform.doing(TWatchStep::Printing);
            if (!WriteLine(line))
                return OutputFailed(platform);
            Explain(reading, platform);
            last = line;
            printed = true;
        }
        // The interval runs from the start of a look, as the window's timer does.
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        const unsigned interval = poller.NextIntervalMs();
        const unsigned left = spent.count() >= interval ? 0 : unsigned(interval - spent.count());
        switch (platform.wait(left)) {
        case TWaitEnd::TimeUp: break;
        case TWaitEnd::Stop: return kExitStopped;
        case TWaitEnd::OutputGone: return kExitOutputGone;
        }
    }
}
