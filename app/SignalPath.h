// What the computer sends to the device, beside what the device reports it plays, and a verdict on
// the way between them: the plain values a reader of the computer's sound system fills in, and the
// rules that judge them. Shared by qelt-status and the tray indicator; no platform's names.
#pragma once

#include "StatusLines.h"

#include <string>
#include <vector>

// A sample format as the sound system names it, and what it means.
struct TSampleFormat {
    enum Kind { Unknown, Integer, Float, Dsd };
    std::string name;         // the sound system's own name ("S16LE", "S24_3LE", "F32P"); empty when not said
    Kind kind = Unknown;
    unsigned bits = 0;        // bits of a sample that carry the signal: 16, 24, 32; 0 when not known
    unsigned rateHz = 0;      // PCM frames a second; 0 when not known
    unsigned dsdMultiple = 0; // DSD: the bit rate in multiples of 44.1 kHz (64 for DSD64)
    unsigned channels = 0;

    bool operator==(const TSampleFormat &) const = default;
};

// One application's stream into the device's sink.
struct TAppStream {
    std::string application; // as the sound system names it ("Firefox"); empty when it does not
    TSampleFormat format;
    double volume = 1.0;     // the gain the sound system applies to this stream alone (1 leaves it)
    bool muted = false;

    bool operator==(const TAppStream &) const = default;
};

// The playback stream of the device itself, as the kernel sees it (ALSA's hardware stream).
struct TDeviceStream {
    bool known = false;         // the kernel's view of it was read
    bool open = false;          // some process holds it
    bool running = false;       // and samples flow
    TSampleFormat format;       // kind Unknown when the parameters could not be read
    std::string holder;         // the process that holds it ("pipewire", "aplay"); empty when not known
    unsigned holderPid = 0;
    bool holderIsServer = false; // the holder is a sound server that mixes applications

    bool operator==(const TDeviceStream &) const = default;
};

// Where the sound system takes applications' streams to the device.
struct TSink {
    enum Kind {
        None,       // no sound server's sink is the device
        Server,     // a sound server that lists the streams it mixes into it (PipeWire)
        SharedMode, // a shared-mode format the system runs the device at, streams not listed
                    // (Windows): a device that plays another rate is held in exclusive mode
    };
    Kind kind = None;
    std::string server;         // "PipeWire", "Windows"
    std::string name;           // the sink's or endpoint's own name
    TSampleFormat format;       // what the server sends the device
    double volume = 1.0;        // the gain the server applies to everything it sends (1 leaves it)
    bool muted = false;
    unsigned precisionBits = 0; // the server mixes in a format that keeps this many bits (24 for
                                // 32-bit float); 0 when it keeps every bit

    bool operator==(const TSink &) const = default;
};

// What the computer's side says about the device that was read.
struct THostSide {
    std::vector<std::string> sources; // the sound systems that could be read: "alsa", "pipewire", "windows"
    bool matched = false;             // one of them has the very device that was read
    TDeviceStream device;
    TSink sink;
    std::vector<TAppStream> streams;  // the applications' streams that play into the sink now

    bool operator==(const THostSide &) const = default;
};

// The verdict words.
extern const char kVerdictBitPerfect[];    // "bit-perfect"
extern const char kVerdictResampled[];     // "resampled"
extern const char kVerdictMixed[];         // "mixed"
extern const char kVerdictAltered[];       // "altered"
extern const char kVerdictDopRecognised[]; // "DoP recognised"
extern const char kVerdictDopLost[];       // "DoP lost"
extern const char kVerdictUnknown[];       // "unknown"

struct TSignalPath {
    const char *verdict = nullptr; // one of the words above; null when nothing plays on either side
    // What happened on the way, as a person reads it: "from Firefox, 44.1 kHz, 16 bits: resampled
    // to 48 kHz by PipeWire", "unknown, no sound system of this computer could be read".
    std::string reason;
};

// The verdict on the way from the computer to the device, from the computer's side and the
// device's own reading (TStatusMeaning{} when it could not be read); model names the device.
TSignalPath SignalPathOf(const THostSide &host, const TStatusMeaning &device, const char *model);

// How a program reads the computer's side on its platform.
class THostReader {
public:
    virtual ~THostReader() = default;
    // The computer's side of the device that the device object last read, found with the
    // hardware-ID fragment of its model.
    virtual THostSide Read(const char *hardwareId) = 0;
};
