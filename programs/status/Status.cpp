#include "Status.h"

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

// A window text without the blanks that pad it to its width.
std::string Trimmed(const char *text)
{
    std::string_view view(text);
    while (!view.empty() && view.back() == ' ')
        view.remove_suffix(1);
    return std::string(view);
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

bool TReading::operator==(const TReading &other) const
{
    if (kind != other.kind || row != other.row)
        return false;
    if (kind == Unreadable)
        return error == other.error;
    if (kind == Read)
        return std::memcmp(&registers, &other.registers, sizeof registers) == 0;
    return true;
}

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

std::string WaybarLine(const TReading &reading)
{
    const TStatusMeaning m = MeaningOf(reading);
    const char *cls = reading.kind == TReading::Absent       ? "absent"
                      : reading.kind == TReading::Unreadable ? "unreadable"
                                                             : m.state;
    std::string tooltip = Presence(reading);
    std::string lines;
    for (const char *caption : m.lines.caption)
        if (caption != nullptr && *caption != '\0')
            lines += (lines.empty() ? "" : ", ") + Trimmed(caption);
    if (!lines.empty())
        tooltip += "\n" + lines;
    std::string out = "{\"text\":";
    AppendJsonString(out, TextLine(reading));
    out += ",\"tooltip\":";
    AppendJsonString(out, tooltip);
    out += ",\"class\":";
    AppendJsonString(out, cls);
    out += ",\"alt\":";
    AppendJsonString(out, m.format != nullptr ? m.format : cls);
    out += '}';
    return out;
}

namespace {

// The window's search and presence check, with the window's device object and table. A search
// tries the three rows in the window's order, starting after the row it tried last, so that of two
// plugged models it finds the one the window would show.
class Poller {
public:
    TReading Poll()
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
        // A reading with a byte missing would be a guess: all four, or none.
        if (got == kAllStatusRegisters) {
            reading.kind = TReading::Read;
            reading.registers = read;
            reading.error = ERROR_SUCCESS;
        } else {
            reading.kind = TReading::Unreadable;
        }
        return reading;
    }

    unsigned NextIntervalMs() const { return Device.IsConnected() ? kConnectedIntervalMs : kSearchIntervalMs; }

private:
    int row_ = 0;
};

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
                return UsageError("unknown format '" + std::string(name) + "' (text, json or waybar)");
        } else if (arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option '" + std::string(arg) + "'");
        } else {
            return UsageError("unexpected argument '" + std::string(arg) + "'");
        }
    }
    return true;
}

void Print(const TReading &reading, TOutputFormat format)
{
    const std::string line = format == TOutputFormat::Json     ? JsonLine(reading)
                             : format == TOutputFormat::Waybar ? WaybarLine(reading)
                                                               : TextLine(reading);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    // A status bar reads a pipe: each line must reach it when it is made.
    std::fflush(stdout);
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
    if (options.help) {
        std::printf("%s\n"
                    "Prints what the supported USB audio device plays, read from the device itself.\n"
                    "  --json           one JSON object (see qelt-status(1) for its fields)\n"
                    "  --format FORMAT  text (the default), json, or waybar for a Waybar custom module\n"
                    "  --watch          keep reading and print again whenever the reading changes\n"
                    "  --help, --version\n"
                    "Exit status: 0 read, 1 no supported device, 2 usage, 3 found but not readable.\n",
                    kUsage);
        return kExitRead;
    }
    if (options.version) {
        std::printf("%s %s\n", kProgram, QELT_VERSION);
        return kExitRead;
    }

    Poller poller;
    if (!options.watch) {
        const TReading reading = poller.Poll();
        Print(reading, options.format);
        Explain(reading, platform);
        return ExitStatus(reading);
    }

    TReading last;
    bool printed = false;
    for (;;) {
        const auto start = std::chrono::steady_clock::now();
        const TReading reading = poller.Poll();
        if (!printed || !(reading == last)) {
            Print(reading, options.format);
            Explain(reading, platform);
            last = reading;
            printed = true;
        }
        // The interval runs from the start of a look, as the window's timer does.
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        const unsigned interval = poller.NextIntervalMs();
        const unsigned left = spent.count() >= interval ? 0 : unsigned(interval - spent.count());
        if (!platform.wait(left))
            return kExitRead;
    }
}
