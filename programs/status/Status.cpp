/*
 * Reads the status of a supported USB audio device and prints it as text, JSON or a Waybar
 * module's JSON, once or whenever the output changes. StatusMain parses the options, asks
 * TStatusPoller::Look for a TReading and adds the computer's side to it, then LineFor turns the
 * reading into output and WriteLine sends it. The reading's kind decides which of its fields
 * count: the row once a device is found, the registers when they were read, the error when they
 * were not. Results go to standard output and explanations to standard error, so a consumer of the
 * output sees nothing else.
 */
#include "Status.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#ifndef QELT_VERSION
// Stands in when the build defines no version; --version then prints "qelt-status unknown".
#define QELT_VERSION "unknown"
#endif

namespace {

const char kProgram[] = "qelt-status";
const char kUsage[] = "usage: qelt-status [--json | --format text|json|waybar] [--watch] [--no-path]";
const int kSchema = 1;

// The reading must have a device: the row of an Absent one means nothing, so callers rule that
// kind out first.
const char *Name(const TReading &reading)
{
    return SupportedDevices[reading.row].name;
}

// Null stands for no device and is handed on as such to PresenceText and ReadingPhrase. JsonLine
// dereferences the result only after ruling Absent out.
const TSupportedDevice *Model(const TReading &reading)
{
    return reading.kind == TReading::Absent ? nullptr : &SupportedDevices[reading.row];
}

// Any error not listed gets the general wording, so the result is never null and can be joined to
// other text. The number itself still appears in the JSON and in Explain's message.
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
    // TextLine answers for Absent before calling, so what arrives here is a Read reading with its
    // registers filled.
    return StatusPhrase(reading.registers, TPhraseFor::Eye);
}

// What a reading means; nothing at all unless it was read.
TStatusMeaning MeaningOf(const TReading &reading)
{
    // The inner call goes to the overload that takes registers, not back to this function.
    return reading.kind == TReading::Read ? MeaningOf(reading.registers) : TStatusMeaning{};
}

void AppendJsonString(std::string &out, std::string_view text)
{
    out += '"';
    for (char c : text) {
        // Plain char may be signed: without the cast a UTF-8 byte such as 0xC3 would be negative,
        // count as below 0x20 and be escaped as a control character.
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

// Here null is the missing text and an empty string is kept as "". AppendJsonName is the
// counterpart for strings where empty means missing.
void AppendJsonText(std::string &out, const char *text)
{
    if (text == nullptr)
        out += "null";
    else
        AppendJsonString(out, text);
}

// Takes 0 as not known and writes null. A value whose 0 is a real answer, such as a register byte,
// must not go through here; JsonLine writes those with std::to_string.
void AppendJsonNumber(std::string &out, unsigned value)
{
    if (value == 0)
        out += "null";
    else
        out += std::to_string(value);
}

void AppendJsonBool(std::string &out, bool value)
{
    out += value ? "true" : "false";
}

// A gain as the sound system keeps it, a factor on the samples.
void AppendJsonGain(std::string &out, double gain)
{
    char text[32];
    // Six significant digits: 0.333333333 becomes 0.333333 and 1.0 becomes 1. A change beyond the
    // sixth digit leaves the JSON line as it was, so a watch prints nothing for it.
    std::snprintf(text, sizeof text, "%.6g", gain);
    out += text;
}

// An empty text is one the sound system did not say.
void AppendJsonName(std::string &out, const std::string &text)
{
    if (text.empty())
        out += "null";
    else
        AppendJsonString(out, text);
}

// Unknown leaves the switch and returns null, which AppendJsonText writes as a JSON null. Without
// a default label, a compiler can warn when a new kind is not handled.
const char *KindName(TSampleFormat::Kind kind)
{
    switch (kind) {
    case TSampleFormat::Integer: return "integer";
    case TSampleFormat::Float: return "float";
    case TSampleFormat::Dsd: return "dsd";
    case TSampleFormat::Unknown: break;
    }
    return nullptr;
}

void AppendJsonFormat(std::string &out, const TSampleFormat &format)
{
    // A format equal to a default one says nothing, so null replaces the whole object. Once
    // something in it is known the object appears in full, with null for the parts still missing.
    if (format == TSampleFormat{}) {
        out += "null";
        return;
    }
    out += "{\"name\":";
    AppendJsonName(out, format.name);
    out += ",\"kind\":";
    AppendJsonText(out, KindName(format.kind));
    out += ",\"bits\":";
    // DSD gets no bit depth: the 0 turns into null even if format.bits is set.
    AppendJsonNumber(out, format.kind == TSampleFormat::Dsd ? 0 : format.bits);
    out += ",\"rate_hz\":";
    AppendJsonNumber(out, format.rateHz);
    out += ",\"dsd_multiple\":";
    AppendJsonNumber(out, format.dsdMultiple);
    out += ",\"channels\":";
    AppendJsonNumber(out, format.channels);
    out += '}';
}

// The same five keys are written for every host side, with null or an empty array where nothing
// was found, so a consumer need not test whether a key exists.
void AppendJsonHost(std::string &out, const THostSide &host)
{
    out += "{\"sources\":[";
    for (std::size_t i = 0; i < host.sources.size(); ++i) {
        if (i > 0)
            out += ',';
        AppendJsonString(out, host.sources[i]);
    }
    out += "],\"matched\":";
    AppendJsonBool(out, host.matched);
    out += ",\"device_stream\":";
    const TDeviceStream &d = host.device;
    if (d.known) {
        out += "{\"open\":";
        AppendJsonBool(out, d.open);
        out += ",\"running\":";
        AppendJsonBool(out, d.running);
        out += ",\"format\":";
        AppendJsonFormat(out, d.format);
        out += ",\"holder\":";
        AppendJsonName(out, d.holder);
        out += ",\"holder_pid\":";
        AppendJsonNumber(out, d.holderPid);
        out += ",\"holder_is_server\":";
        AppendJsonBool(out, d.holderIsServer);
        out += '}';
    } else {
        out += "null";
    }
    out += ",\"sink\":";
    const TSink &k = host.sink;
    if (k.kind != TSink::None) {
        out += "{\"server\":";
        AppendJsonString(out, k.server);
        out += ",\"name\":";
        AppendJsonName(out, k.name);
        out += ",\"format\":";
        AppendJsonFormat(out, k.format);
        out += ",\"volume\":";
        AppendJsonGain(out, k.volume);
        out += ",\"muted\":";
        AppendJsonBool(out, k.muted);
        out += '}';
    } else {
        out += "null";
    }
    out += ",\"streams\":[";
    for (std::size_t i = 0; i < host.streams.size(); ++i) {
        const TAppStream &a = host.streams[i];
        out += i > 0 ? ",{\"application\":" : "{\"application\":";
        AppendJsonName(out, a.application);
        out += ",\"format\":";
        AppendJsonFormat(out, a.format);
        out += ",\"volume\":";
        AppendJsonGain(out, a.volume);
        out += ",\"muted\":";
        AppendJsonBool(out, a.muted);
        out += '}';
    }
    out += "]}";
}

// A verdict as a CSS class: "DoP recognised" is "dop-recognised".
std::string ClassOf(const char *verdict)
{
    std::string cls;
    // Lowercases A to Z by arithmetic, so the class does not depend on the locale. The loop reads
    // up to the terminator, so verdict must not be null; WaybarLine checks that before calling.
    for (const char *p = verdict; *p != '\0'; ++p)
        cls += *p == ' ' ? '-' : (*p >= 'A' && *p <= 'Z') ? char(*p - 'A' + 'a') : *p;
    return cls;
}

// A USB ID as lsusb and the udev rule write it: "7a51".
std::string UsbId(std::uint16_t id)
{
    char text[8];
    // The width keeps leading zeros, so 0x00A5 is written 00a5.
    std::snprintf(text, sizeof text, "%04x", unsigned(id));
    return text;
}

} // namespace

std::string TextLine(const TReading &reading)
{
    if (reading.kind == TReading::Absent)
        return "No supported device";
    return std::string(Name(reading)) + ": " + Description(reading);
}

// Callers recognise a path that could not be judged by its null verdict. An Unreadable device can
// still have a path: the host side is then judged against an empty meaning.
TSignalPath PathOf(const TReading &reading)
{
    if (!reading.hostRead || reading.kind == TReading::Absent)
        return {};
    return SignalPathOf(reading.host, MeaningOf(reading), Name(reading));
}

namespace {

// The path where the text and a bar show it: only when it is known.
TSignalPath KnownPathOf(const TReading &reading)
{
    TSignalPath path = PathOf(reading);
    // The null test has to come before strcmp, which cannot take a null pointer. JsonLine calls
    // PathOf directly instead, so an unknown verdict still shows up in the JSON.
    return path.verdict == nullptr || std::strcmp(path.verdict, kVerdictUnknown) == 0 ? TSignalPath{} : path;
}

} // namespace

// An empty result tells LineFor to leave the second line out. The two leading spaces indent the
// reason under the device's line.
std::string PathLine(const TReading &reading)
{
    const TSignalPath path = KnownPathOf(reading);
    return path.verdict != nullptr ? "  " + path.reason : std::string();
}

// Builds one object on one line, with the same top-level keys in the same order for each kind of
// reading. A watch compares the whole line, so a change in any field shown here, raw registers
// included, prints a new object.
std::string JsonLine(const TReading &reading)
{
    const TStatusMeaning m = MeaningOf(reading);
    std::string out = "{\"schema\":" + std::to_string(kSchema) + ",\"device\":";
    if (reading.kind == TReading::Absent) {
        out += "null";
    } else {
        const TSupportedDevice &model = *Model(reading);
        out += "{\"name\":";
        AppendJsonString(out, model.name);
        out += ",\"vendor_id\":";
        AppendJsonString(out, UsbId(model.vendorId));
        out += ",\"product_id\":";
        AppendJsonString(out, UsbId(model.productId));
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
    AppendJsonString(out, PresenceText(Model(reading)));
    // The keys are paired with m.lines.caption by index, so their order must follow the order of
    // the captions.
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
        // std::to_string keeps a register that holds 0 as 0, where AppendJsonNumber would have
        // made it null.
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
    out += ",\"host\":";
    if (reading.hostRead && reading.kind != TReading::Absent)
        AppendJsonHost(out, reading.host);
    else
        out += "null";
    out += ",\"path\":";
    const TSignalPath path = PathOf(reading);
    if (path.verdict != nullptr) {
        out += "{\"verdict\":";
        AppendJsonString(out, path.verdict);
        out += ",\"reason\":";
        AppendJsonString(out, path.reason);
        out += '}';
    } else {
        out += "null";
    }
    out += '}';
    return out;
}

TReading TStatusPoller::Look()
{
    // The window's tick, and while that leaves no device connected the search's further ticks
    // through the whole table: one look finds what one turn of the window's search would.
    if (Device.IsConnected())
        cycle_.Tick();
    // At most one tick for each table row, so a look with nothing attached ends instead of
    // searching on. A device lost in the tick above is searched for within the same look.
    for (std::size_t tried = 0; tried < std::size(SupportedDevices) && !Device.IsConnected(); ++tried)
        cycle_.Tick();
    // Returned as constructed when no row connects, so the defaults of TReading have to mean
    // Absent. StatusMain's watch starts from such a default as well.
    TReading reading;
    if (!Device.IsConnected())
        return reading;
    reading.row = cycle_.Row();
    TStatusSnapshot read = {};
    const unsigned got = ReadStatusRegisters(read, &reading.error);
    // A reading with a byte missing would mix this look with none: all four, or unreadable.
    if (got == kAllStatusRegisters) {
        reading.kind = TReading::Read;
        reading.registers = read;
        // The read was given this field to report into. Resetting it keeps the error meaningful
        // for Unreadable alone, and the watch compares it between readings.
        reading.error = ERROR_SUCCESS;
    } else {
        reading.kind = TReading::Unreadable;
    }
    return reading;
}

unsigned TStatusPoller::NextIntervalMs() const
{
    // Asks for the connection as it stands now, so call it after Look, whose outcome decides
    // between the two intervals.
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
    // A string_view cannot be built from a null state, so the kinds without registers must have
    // returned before this comparison.
    if (std::string_view(m.state) != "playing")
        return StatusPhrase(reading.registers, TPhraseFor::Eye);
    // The DSD flag is tested before the rate, because a DSD stream whose rate has no name would
    // otherwise be shown as PCM. Such a stream is just "DSD"; a multiple of 64 with format "dop"
    // gives "DSD64 DoP".
    if (reading.registers.statusFlags & kFlagDsd) {
        if (m.format == nullptr)
            return "DSD";
        return "DSD" + std::to_string(m.dsdMultiple) + (std::string_view(m.format) == "dop" ? " DoP" : "");
    }
    // An unknown rate gives "PCM", to which a known depth is still added: no rate and 24 bits
    // become "PCM 24 bit".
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
    // Readings without registers get a word of their own, so m.state is used only when it was
    // decoded from a device.
    const char *cls = reading.kind == TReading::Absent       ? "absent"
                      : reading.kind == TReading::Unreadable ? "unreadable"
                                                             : m.state;
    // The window's reading, as a person reads it, and why a device is unreadable.
    std::string tooltip =
        ReadingPhrase(Model(reading), reading.kind == TReading::Read ? &reading.registers : nullptr, TPhraseFor::Eye);
    if (reading.kind == TReading::Unreadable)
        tooltip += std::string(" (") + Reason(reading.error) + ")";
    // A bar can colour the way to the device: its verdict joins the reading's class.
    const TSignalPath path = KnownPathOf(reading);
    // The line break is escaped by AppendJsonString below, so the tooltip has two lines while the
    // output stays on one.
    if (path.verdict != nullptr)
        tooltip += "\n" + path.reason;
    std::string out = "{\"text\":";
    AppendJsonString(out, BarText(reading));
    out += ",\"tooltip\":";
    AppendJsonString(out, tooltip);
    out += ",\"class\":";
    // Waybar accepts a string or an array as class. With a known verdict both are given, for
    // example "playing" and "dop-recognised", so a style sheet can match either one.
    if (path.verdict != nullptr) {
        out += '[';
        AppendJsonString(out, cls);
        out += ',';
        AppendJsonString(out, ClassOf(path.verdict));
        out += ']';
    } else {
        AppendJsonString(out, cls);
    }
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
    const std::string path = PathLine(reading);
    // The text form can hold two lines. No final newline is added here, because WriteLine supplies
    // it.
    return path.empty() ? TextLine(reading) : TextLine(reading) + '\n' + path;
}

// Makes an argument fit for an error message. Bytes outside 0x20 to 0x7E are spelled out, so an
// escape byte appears as \x1b instead of acting on the terminal. The limit counts input bytes: 64
// are shown whole, and a 65th is replaced by dots. Backslashes are not doubled, so the result is
// for reading, not for parsing back.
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

// The defaults describe a run without arguments: one reading, as text, with the signal path.
struct TOptions {
    TOutputFormat format = TOutputFormat::Text;
    bool watch = false;
    bool path = true;
    bool help = false;
    bool version = false;
};

// Returns false so that ParseOptions can report and give up in one statement. StatusMain then
// exits with kExitUsage and adds no message of its own.
bool UsageError(const std::string &what)
{
    std::fprintf(stderr, "%s: %s\n%s\n", kProgram, what.c_str(), kUsage);
    return false;
}

// An unknown name returns false and leaves format as it was.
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

// Stops at the first bad argument. Among format options the last one wins, so "--json --format
// text" prints text. Help and version are only noted here, so a bad argument after --help is still
// a usage error.
bool ParseOptions(int argc, char **argv, TOptions &options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--json") {
            options.format = TOutputFormat::Json;
        } else if (arg == "--watch") {
            options.watch = true;
        } else if (arg == "--no-path") {
            options.path = false;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--format" || arg.rfind("--format=", 0) == 0) {
            std::string_view name;
            if (arg == "--format") {
                if (i + 1 >= argc)
                    return UsageError("--format needs text, json or waybar");
                // Takes the next argument whatever it looks like and skips it in the loop:
                // "--format --watch" complains about a format named --watch.
                name = argv[++i];
            } else {
                // Skips the nine characters of "--format=". With nothing after them the name is
                // empty, and FormatNamed refuses it.
                name = arg.substr(9);
            }
            if (!FormatNamed(name, options.format))
                return UsageError("unknown format '" + ShownArgument(name) + "' (text, json or waybar)");
        } else if (arg.size() > 1 && arg[0] == '-') {
            // The size test above guards arg[0] against an empty argument. A lone "-" is not taken
            // as an option either; both end in the unexpected-argument message.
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
    // The first two calls may merely fill stdio's buffer, so a full disk can show up as late as
    // the flush. The chain stops at the first failure, leaving its errno for OutputFailed.
    return std::fputs(line.c_str(), stdout) >= 0 && std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
}

// What a failed write ends with: a reader that went away is the normal end of a pipeline and needs
// no word; anything else is said.
int OutputFailed(const TStatusPlatform &platform)
{
    // Saved before anything else runs, since readerGone and the printing may change errno. For the
    // same reason this function has to be called right after the failed write.
    const int error = errno;
    if (!platform.readerGone())
        std::fprintf(stderr, "%s: cannot write to standard output: %s\n", kProgram, std::strerror(error));
    return kExitOutputGone;
}

void Explain(const TReading &reading, const TStatusPlatform &platform)
{
    if (reading.kind != TReading::Unreadable)
        return;
    // A platform that explains refusals itself has its own words for this error, so the general
    // message is left out.
    if (reading.error == ERROR_ACCESS_DENIED && platform.explainsRefusals)
        return;
    // The cast makes the argument match %lu whatever type DWORD is.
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

// The platform supplies what differs between systems: the host reader, the waiting, and the hooks
// called as a watch proceeds. The return value is the process's exit status.
int StatusMain(int argc, char **argv, const TStatusPlatform &platform)
{
    TOptions options;
    if (!ParseOptions(argc, argv, options))
        return kExitUsage;
    if (options.help || options.version) {
        // Version wins when both options are given.
        const std::string text =
            options.version ? std::string(kProgram) + " " + QELT_VERSION
                            : std::string(kUsage) +
                                  "\n"
                                  "Prints what the supported USB audio device plays, read from the device itself.\n"
                                  "  --json           one JSON object (see qelt-status(1) for its fields)\n"
                                  "  --format FORMAT  text (the default), json, or waybar for a Waybar custom module\n"
                                  "  --watch          keep reading and print again whenever what it prints changes\n"
                                  "  --no-path        leave out the computer's side: what it sends and the verdict on it\n"
                                  "  --help, --version\n"
                                  "Exit status: 0 read (and a watch asked to stop), 1 no supported device, 2 usage,\n"
                                  "3 found but not readable, 4 the output could not be written or its reader went away.";
        return WriteLine(text) ? kExitRead : OutputFailed(platform);
    }

    // Outlives the single look: cycle_ inside it carries the search on from one look to the next.
    TStatusPoller poller;
    // The computer's side of the device found, unless it is left out.
    THostReader *const host = options.path ? platform.host : nullptr;
    // Runs after each look and again when the host side changes, so it overwrites both fields
    // every time; a reading without a device thereby drops older host data. The host pointer is
    // used only when hostRead has found it non-null.
    const auto readHost = [&](TReading &reading) {
        reading.hostRead = host != nullptr && reading.kind != TReading::Absent;
        reading.host = reading.hostRead ? host->Read(SupportedDevices[reading.row].hardwareId) : THostSide{};
    };
    if (!options.watch) {
        TReading reading = poller.Look();
        readHost(reading);
        // The line comes first even for an unreadable device, so a consumer gets its output; the
        // explanation and the exit status follow.
        if (!WriteLine(LineFor(reading, options.format)))
            return OutputFailed(platform);
        Explain(reading, platform);
        return ExitStatus(reading);
    }

    // Placed after the option checks and the single-shot return, so it is called for a real watch
    // and before its first look.
    platform.watchBegins();
    // What was printed last: a look that would print the same line prints nothing, whatever bytes
    // it read that the line does not show. Why a device cannot be read is said once for each new
    // look at it, not again when only the computer's side changed.
    std::string last;
    // Lets the first line through without comparing it with last.
    bool printed = false;
    TReading explained;
    const auto show = [&](const TReading &reading) {
        const std::string line = LineFor(reading, options.format);
        if (printed && line == last)
            return true;
        // Announced before the write, which can block while a pipe is full. An unchanged line
        // returns above and does not report this step.
        platform.doing(TWatchStep::Printing);
        if (!WriteLine(line))
            return false;
        if (!printed || reading.kind != explained.kind || reading.row != explained.row ||
            reading.error != explained.error)
            Explain(reading, platform);
        // Recorded even when Explain had nothing to say. A device that fails, recovers and fails
        // again with the same error is therefore explained both times.
        explained = reading;
        last = line;
        printed = true;
        return true;
    };
    for (;;) {
        const auto start = std::chrono::steady_clock::now();
        platform.doing(TWatchStep::Looking);
        TReading reading = poller.Look();
        readHost(reading);
        if (!show(reading))
            return OutputFailed(platform);
        // The interval runs from the start of a look, as the window's timer does; what the
        // computer's side tells meanwhile is shown as it comes.
        const unsigned interval = poller.NextIntervalMs();
        // One pass for each return from wait. A host change updates the computer's side and keeps
        // the device reading, then waits for the rest of the same interval, so frequent changes do
        // not put off the next look.
        for (bool next = false; !next;) {
            const auto spent =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            // With an interval of 1000 and 300 spent, 700 remain. The comparison comes first
            // because a negative rest converted to unsigned would be an enormous wait. A look that
            // overran its interval still calls wait, with 0, so a stop can be reported.
            const unsigned left = spent.count() >= interval ? 0 : unsigned(interval - spent.count());
            switch (platform.wait(left)) {
            case TWaitEnd::TimeUp: next = true; break;
            case TWaitEnd::Stop: return kExitStopped;
            case TWaitEnd::OutputGone: return kExitOutputGone;
            case TWaitEnd::HostChanged:
                platform.doing(TWatchStep::Looking);
                readHost(reading);
                if (!show(reading))
                    return OutputFailed(platform);
                // Leaves the switch but not the loop, since next is still false.
                break;
            }
        }
    }
}
