// The polling rules, the status texts and the rules that turn the device's status registers into
// the four status lines: one source for the window, qelt-status and the tray indicator. Sees only
// the device object and the table of supported models, never the component layer.
#pragma once

#include "SupportedModels.h"
#include "TolvaneUsb.h"

#include <string>

// The window's timer ticks at these intervals: while it searches, and while a device is connected.
const unsigned kSearchIntervalMs = 300;
const unsigned kConnectedIntervalMs = 1000;

// The row the search tries after row: the next one, and row 0 after the last. The row is advanced
// before it is tried, so the first tried after start (at row 0) is row 1.
BYTE NextSearchRow(BYTE row);

// The window's polling cycle without the window, for a program that watches the device on its own:
// each Tick does to Device what a tick of the window's timer does.
class TPollingCycle {
public:
    // While connected, a presence check; otherwise the search tries its next row, over the
    // kernel-streaming transport. Returns the interval the window's timer takes in that tick.
    unsigned Tick();
    // The row tried last, or the one found: into SupportedDevices.
    BYTE Row() const { return row_; }

private:
    BYTE row_ = 0;
};

// The device's status registers as a refresh read them.
struct TStatusSnapshot {
    BYTE rateCode;     // register 0xA4: low four bits index the rate texts
    BYTE registerA5;   // register 0xA5: read at every refresh, not shown
    BYTE statusFlags;  // register 0xA6: bit 0 a stream, bit 1 DSD, bit 2 muted
    BYTE bitDepthCode; // register 0xA7: low two bits index the bit-depth texts
};

const BYTE kFlagStream = 0x01;
const BYTE kFlagDsd = 0x02;
const BYTE kFlagMuted = 0x04;

extern const char *const PlayStateTexts[2];
extern const char *const FormatTexts[2];
extern const char *const BitDepthTexts[3];
extern const char *const RateTexts[2][16]; // [0] PCM, [1] DSD

// Opens Device, writes 0 to register 0, reads registers 0xA4 to 0xA7 into snapshot and closes. A
// read that fails leaves its byte as it was. Returns which reads got through: bit 0 for 0xA4 up to
// bit 3 for 0xA7. whyNot, when given, gets the error of the failed open or of the first failed
// read (ERROR_SUCCESS when all four got through).
unsigned ReadStatusRegisters(TStatusSnapshot &snapshot, DWORD *whyNot = nullptr);
const unsigned kAllStatusRegisters = 0xF;

// What the four status lines (play state, stream format, sample rate, bit depth) show for a
// snapshot: the text each line gets, or null where the line keeps the text it has, and whether it
// is enabled.
struct TStatusLines {
    const char *caption[4];
    bool enabled[4];
};
TStatusLines StatusLinesFor(const TStatusSnapshot &snapshot);

// What a snapshot means, read out of the lines and texts above, so that nothing restates a
// table: the numbers a rate or depth text names, and which DSD rates travel over PCM frames.
struct TStatusMeaning {
    const char *state = nullptr;  // "playing", "muted", "idle"; null when nothing was read
    const char *format = nullptr; // "pcm", "dop", "dsd"; null unless playing a named format
    unsigned rateHz = 0;          // PCM; 0 where the code names no rate
    unsigned dsdMultiple = 0;     // DSD; 0 where the code names no rate
    unsigned bits = 0;            // PCM; 0 where the code names no depth
    TStatusLines lines = {};      // as StatusLinesFor, with a greyed line's caption null
};
TStatusMeaning MeaningOf(const TStatusSnapshot &snapshot);

// The presence line's texts: a found model's name followed by DevicePresentText, or NoDeviceText.
extern const char *const DevicePresentText;
extern const char *const NoDeviceText;
// The presence line for a found model, or for none (null).
std::string PresenceText(const TSupportedDevice *device);

// Who a phrase is for. Both say the same in other words where a voice would stumble: "kHz" reads
// well, but a voice (eSpeak, the desktop's default) spells it out letter by letter, so the ear gets
// "kilohertz"; and a screen reader says brackets as words ("left paren"), so "DSD (DoP)" is
// "DSD over PCM" to the ear, and "DSD (native)" "native DSD".
enum class TPhraseFor { Eye, Ear };

// A rate as a person reads or hears it: "176.4 kHz", "48 kilohertz".
std::string Kilohertz(unsigned hz, TPhraseFor reader);

// The snapshot as a person says it: "Playing, PCM, 176.4 kHz, 32 bits", "Playing, DSD (DoP),
// DSD128" (to the ear "Playing, DSD over PCM, DSD128"), "Mute", "Idle".
std::string StatusPhrase(const TStatusSnapshot &snapshot, TPhraseFor reader);

// The window's reading in one phrase: "No USB Audio device" without a device, otherwise its
// presence line and either the status or, when it was not read, "Status unavailable".
std::string ReadingPhrase(const TSupportedDevice *device, const TStatusSnapshot *status, TPhraseFor reader);

// A status line's text as a person says it, for assistive technology: a PCM rate in words ("176.4
// kilohertz" for "176.4KHz", whose unit a speech synthesizer spells out letter by letter), any
// other text as it stands.
std::string SpokenLine(const char *text);
