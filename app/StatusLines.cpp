/*
 * Finds and watches the device, reads its status registers and puts them into words. A snapshot
 * from ReadStatusRegisters goes through StatusLinesFor, which picks texts from the tables, and
 * MeaningOf, which parses the numbers back out of those texts; the phrases build on that meaning.
 * The spelling of the tables is therefore data: a changed "KHz" or "DoP" also changes what is
 * parsed. Polling and reading work on the one shared Device.
 */
#include "StatusLines.h"

#include <cstring>
#include <iterator>

BYTE NextSearchRow(BYTE row)
{
    // Adding 1u compares in unsigned, so row 255 becomes 256 and not 0. With three rows the order
    // is 0, 1, 2, 0; a row past the table also returns to 0.
    return row + 1u < std::size(SupportedDevices) ? BYTE(row + 1) : 0;
}

unsigned TPollingCycle::Tick()
{
    // The interval follows the state before the tick's work: the tick that finds a device still
    // returns 300, the next one 1000. Connected ticks leave row_ alone, so it stays on the row
    // found.
    if (Device.IsConnected()) {
        Device.RefreshPresence();
        return kConnectedIntervalMs;
    }
    Device.SetKsMode(true);
    row_ = NextSearchRow(row_);
    Device.SetHardwareId(SupportedDevices[row_].hardwareId);
    Device.Detect();
    return kSearchIntervalMs;
}

const char *const DevicePresentText = " Audio device is available";
const char *const NoDeviceText = "No USB Audio device";

const char *const PlayStateTexts[2] = {"Playing", "Mute"};
const char *const FormatTexts[2] = {"PCM", "DSD"};
const char *const BitDepthTexts[3] = {"16 bits", "24 bits", "32 bits"};
#define QELT_NO_RATE "        "
// Sixteen entries a row keep every four-bit code in range. The blank ones hold no digits or
// prefix, so they parse to 0.
const char *const RateTexts[2][16] = {
    {"44.1KHz ", "48KHz   ", "88.2KHz ", "96KHz   ", "176.4KHz", "192KHz  ", "352.8KHz", "384KHz  ",
     "705.6KHz", "768KHz  ", QELT_NO_RATE, QELT_NO_RATE, QELT_NO_RATE, QELT_NO_RATE, QELT_NO_RATE, QELT_NO_RATE},
    // Codes 0 to 3 are DSD carried over PCM frames, 8 to 11 native DSD.
    {"DoP  64 ", "DoP 128 ", "DoP 256 ", "DoP 512 ", QELT_NO_RATE, QELT_NO_RATE, QELT_NO_RATE, QELT_NO_RATE,
     "DSD  64 ", "DSD 128 ", "DSD 256 ", "DSD 512 ", QELT_NO_RATE, QELT_NO_RATE, QELT_NO_RATE, QELT_NO_RATE},
};
#undef QELT_NO_RATE

namespace {

const WORD kResetRegister = 0x00;
const WORD kRateRegister = 0xA4;
const WORD kRegisterA5 = 0xA5;
const WORD kFlagsRegister = 0xA6;
const WORD kBitDepthRegister = 0xA7;

// Only three depths exist; code 3 names none, so it shows nothing rather than reading past the table.
const char *BitDepthText(BYTE code)
{
    const unsigned index = code & 3;
    return index < sizeof BitDepthTexts / sizeof BitDepthTexts[0] ? BitDepthTexts[index] : "";
}

} // namespace

unsigned ReadStatusRegisters(TStatusSnapshot &snapshot, DWORD *whyNot)
{
    DWORD error = ERROR_SUCCESS;
    // The error is fetched at once, before later calls can replace it. The reads are tried even
    // after a failed open.
    if (!Device.Open())
        error = GetLastError();
    // The reset's result is not looked at: the reads say whether the device answered.
    WriteRegister(kResetRegister, 0);
    // Both arrays share one order, which also fixes the result's bits: if only 0xA5 fails, the
    // result is 0xD.
    BYTE *const bytes[4] = {&snapshot.rateCode, &snapshot.registerA5, &snapshot.statusFlags, &snapshot.bitDepthCode};
    const WORD registers[4] = {kRateRegister, kRegisterA5, kFlagsRegister, kBitDepthRegister};
    unsigned read = 0;
    for (int i = 0; i < 4; ++i) {
        if (ReadRegister(registers[i], *bytes[i]))
            read |= 1u << i;
        else if (error == ERROR_SUCCESS)
            error = GetLastError();
    }
    Device.Close();
    if (whyNot != nullptr)
        *whyNot = error;
    return read;
}

TStatusLines StatusLinesFor(const TStatusSnapshot &snapshot)
{
    const BYTE flags = snapshot.statusFlags;
    if (!(flags & kFlagStream))
        return {{nullptr, nullptr, nullptr, nullptr}, {false, false, false, false}};
    // Mute is tested before DSD, so a muted stream shows no format whatever its other flags say.
    if (flags & kFlagMuted)
        return {{PlayStateTexts[1], nullptr, nullptr, nullptr}, {true, false, false, false}};
    const unsigned rate = snapshot.rateCode & 0x0F;
    // The empty depth clears that line; a null would leave an earlier PCM depth standing.
    if (flags & kFlagDsd)
        return {{PlayStateTexts[0], FormatTexts[1], RateTexts[1][rate], ""}, {true, true, true, true}};
    return {{PlayStateTexts[0], FormatTexts[0], RateTexts[0][rate], BitDepthText(snapshot.bitDepthCode)},
            {true, true, true, true}};
}

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// "176.4KHz" is 176400, "48KHz   " 48000; blanks name no rate.
unsigned PcmRateHz(const char *text)
{
    unsigned whole = 0, tenths = 0;
    const char *p = text;
    for (; IsDigit(*p); ++p)
        whole = whole * 10 + unsigned(*p - '0');
    if (p == text)
        return 0;
    if (*p == '.' && IsDigit(p[1])) {
        tenths = unsigned(p[1] - '0');
        p += 2;
    }
    // The unit is required, so "24 bits" gives 0 although it starts with digits. "176.4KHz" gives
    // 176 * 1000 + 4 * 100 = 176400.
    return std::strncmp(p, "KHz", 3) == 0 ? whole * 1000 + tenths * 100 : 0;
}

// "DoP 128 " is DSD over PCM frames at 128 times 44.1 kHz, "DSD  64 " native DSD at 64 times.
unsigned DsdMultiple(const char *text, bool &dop)
{
    // Set before any return, so dop is defined even when the text names no DSD rate.
    dop = std::strncmp(text, "DoP", 3) == 0;
    if (!dop && std::strncmp(text, "DSD", 3) != 0)
        return 0;
    const char *p = text + 3;
    while (*p == ' ')
        ++p;
    unsigned multiple = 0;
    for (; IsDigit(*p); ++p)
        multiple = multiple * 10 + unsigned(*p - '0');
    return multiple;
}

// "32 bits" is 32; the empty text of an unnamed depth is 0.
unsigned Bits(const char *text)
{
    unsigned bits = 0;
    for (const char *p = text; IsDigit(*p); ++p)
        bits = bits * 10 + unsigned(*p - '0');
    return bits;
}

} // namespace

TStatusMeaning MeaningOf(const TStatusSnapshot &snapshot)
{
    TStatusMeaning m;
    m.lines = StatusLinesFor(snapshot);
    for (int i = 0; i < 4; ++i)
        if (!m.lines.enabled[i])
            m.lines.caption[i] = nullptr;
    const BYTE flags = snapshot.statusFlags;
    if (!(flags & kFlagStream)) {
        m.state = "idle";
        return m;
    }
    if (flags & kFlagMuted) {
        m.state = "muted";
        return m;
    }
    m.state = "playing";
    // Not null here: StatusLinesFor fills every caption once the idle and muted cases are gone.
    const char *rate = m.lines.caption[2];
    if (flags & kFlagDsd) {
        bool dop = false;
        m.dsdMultiple = DsdMultiple(rate, dop);
        // A DSD code without a named rate, such as 4, leaves format null, which StatusPhrase turns
        // into "unknown rate".
        if (m.dsdMultiple != 0)
            m.format = dop ? "dop" : "dsd";
    } else {
        m.format = "pcm";
        m.rateHz = PcmRateHz(rate);
        m.bits = Bits(m.lines.caption[3]);
    }
    return m;
}

std::string Kilohertz(unsigned hz, TPhraseFor reader)
{
    // One decimal, cut and not rounded: 176400 gives 176 and 400 / 100 = 4, while 48000 gets no
    // decimal at all.
    std::string text = std::to_string(hz / 1000);
    // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict, falsely) on "." + std::string.
    if (hz % 1000 != 0) {
        text += '.';
        text += std::to_string(hz % 1000 / 100);
    }
    return text + (reader == TPhraseFor::Ear ? " kilohertz" : " kHz");
}

std::string StatusPhrase(const TStatusSnapshot &snapshot, TPhraseFor reader)
{
    const TStatusMeaning m = MeaningOf(snapshot);
    if (std::string(m.state) != "playing")
        return std::string(m.state) == "muted" ? PlayStateTexts[1] : "Idle";
    std::string text = PlayStateTexts[0];
    text += ", ";
    // Asks the flag, not the format, which is null for DSD at an unnamed rate.
    if (snapshot.statusFlags & kFlagDsd) {
        if (m.format == nullptr)
            return text + FormatTexts[1] + ", unknown rate";
        const bool dop = std::string(m.format) == "dop";
        const std::string dsd = FormatTexts[1];
        if (reader == TPhraseFor::Ear)
            text += dop ? dsd + " over " + FormatTexts[0] : "native " + dsd;
        else
            text += dsd + (dop ? " (DoP)" : " (native)");
        return text + ", DSD" + std::to_string(m.dsdMultiple);
    }
    text += FormatTexts[0];
    text += ", ";
    text += m.rateHz != 0 ? Kilohertz(m.rateHz, reader) : "unknown rate";
    text += ", ";
    text += m.bits != 0 ? m.lines.caption[3] : "unknown depth";
    return text;
}

std::string PresenceText(const TSupportedDevice *device)
{
    return device != nullptr ? device->name + std::string(DevicePresentText) : NoDeviceText;
}

std::string ReadingPhrase(const TSupportedDevice *device, const TStatusSnapshot *status, TPhraseFor reader)
{
    if (device == nullptr)
        return NoDeviceText;
    return PresenceText(device) + ". " + (status != nullptr ? StatusPhrase(*status, reader) : "Status unavailable");
}

std::string SpokenLine(const char *text)
{
    // PcmRateHz doubles as the test: "Mute", "24 bits" and "DoP 128 " all give 0 and are returned
    // unchanged.
    const unsigned hz = PcmRateHz(text);
    return hz != 0 ? Kilohertz(hz, TPhraseFor::Ear) : std::string(text);
}
