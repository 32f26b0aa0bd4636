// The verdict on the way from the computer to the device: one table of what the computer's side
// says and what the device reports (as its registers, read by the shared rules), and the verdict
// and reason a person is shown. Runs on Linux and under Wine.
#include "SignalPath.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// The fields are filled by position: name, kind, bits, rate, DSD multiple, channels. Bits and rate
// are both plain numbers, and swapping them would still compile. PCM leaves the multiple at 0.
TSampleFormat Pcm(unsigned rateHz, unsigned bits, const char *name)
{
    return {name, TSampleFormat::Integer, bits, rateHz, 0, 2};
}
TSampleFormat Float(unsigned rateHz, const char *name = "F32LE")
{
    return {name, TSampleFormat::Float, 32, rateHz, 0, 2};
}
// DSD has one bit a sample and gives its speed as a multiple of 44.1 kHz, so the rate stays 0: a
// multiple of 64 means 2.8224 MHz and is shown as DSD64.
TSampleFormat Dsd(unsigned multiple, const char *name)
{
    return {name, TSampleFormat::Dsd, 1, 0, multiple, 2};
}
// What a null sink runs in, whatever it is asked for.
const TSampleFormat kNullSink = {"F32P", TSampleFormat::Float, 32, 48000, 0, 2};

TAppStream App(const char *name, TSampleFormat format, double volume = 1.0, bool muted = false)
{
    return {name, format, volume, muted};
}

// A PipeWire sink that is the device, with these streams playing into it.
THostSide PipeWire(TSampleFormat sinkFormat, std::vector<TAppStream> streams, double volume = 1.0)
{
    // Both sources are named, but the ALSA device part stays at its defaults, so a verdict here
    // has to come from the sink and the streams alone.
    THostSide host;
    host.sources = {"alsa", "pipewire"};
    host.matched = true;
    host.sink = {TSink::Server, "PipeWire", "alsa_output.usb-Beta", sinkFormat, volume, false, 24};
    host.streams = std::move(streams);
    return host;
}

// ALSA alone: the device's hardware stream and who holds it.
THostSide Alsa(const char *holder, TSampleFormat format, bool server = false, bool running = true)
{
    // The sink and the streams stay empty, so the path must be judged from the device part alone.
    // With server set, the holder is taken for a sound server whose own streams are unknown, and
    // the verdict is "unknown" even where format and device agree. With running false there is no
    // path at all while the device is idle, although a format is set.
    THostSide host;
    host.sources = {"alsa"};
    host.matched = true;
    host.device = {true, true, running, format, holder, 4242, server};
    return host;
}

THostSide Windows(unsigned sharedRateHz)
{
    // There are no streams here, so the reasons name no application. What is left to judge by is
    // the shared rate against the rate the device reports. With 48 kHz shared and 44.1 kHz
    // reported, the mixer cannot be the sender, so the verdict is exclusive mode and bit-perfect.
    // With 48 kHz on both sides it is shared mode and altered.
    THostSide host;
    host.sources = {"windows"};
    host.matched = true;
    host.sink = {TSink::SharedMode, "Windows", "Speakers (Beta)", Float(sharedRateHz, "32-bit float"), 1.0, false, 24};
    return host;
}

// The device's registers: flags (0xA6), rate code (0xA4), depth code (0xA7).
struct Reports {
    // The order here is flags, rate, depth, which is not the order of TStatusSnapshot. All three
    // are bytes, so a mix-up would compile; the test body puts each in its place.
    BYTE flags, rate, depth;
};
// The expected reasons below pin down how these codes are read. For PCM, rate codes 0, 1 and 4 are
// 44.1, 48 and 176.4 kHz, and depth codes 0, 1 and 2 are 16, 24 and 32 bits.
const Reports kIdle = {0x00, 0, 0};
const Reports kMuted = {0x05, 0x01, 0x00};
const Reports kPcm44k16 = {0x01, 0x00, 0x00};
const Reports kPcm48k16 = {0x01, 0x01, 0x00};
const Reports kPcm48k24 = {0x01, 0x01, 0x01};
const Reports kPcm48k32 = {0x01, 0x01, 0x02};
const Reports kPcm176k24 = {0x01, 0x04, 0x01};
// A rate code without a text: the device plays, yet the verdict is "unknown" because it reports no
// rate.
const Reports kPcmNoRate = {0x01, 0x0C, 0x00};
// The same rate code means something else once the DSD flags are set: 0 is now DSD64 and 1 is
// DSD128. DoP packs 16 DSD bits into each 24-bit sample, so DSD64 travels as PCM at 2822400 / 16 =
// 176400 Hz, and DSD128 at 352800 Hz. Those are the rates the sending side is compared with.
const Reports kDop64 = {0x03, 0x00, 0x00};
const Reports kDop128 = {0x03, 0x01, 0x00};
// The flags are those of DoP; only the rate code makes this native DSD, which needs no PCM rate to
// compare.
const Reports kNativeDsd64 = {0x03, 0x08, 0x00};

struct Case {
    // Also used as the test's name, so it must be unique and made of letters and digits only, as
    // GoogleTest requires.
    const char *name;
    THostSide host;
    Reports reports;
    const char *verdict; // null: no path
    const char *reason;
    // Last and false by default, so that a case has to mention it only when it is true. The
    // reports of such a case are ignored.
    bool unread = false; // the device could not be read
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class Verdict : public testing::TestWithParam<Case> {};

TEST_P(Verdict, AndItsReason)
{
    const Case &c = GetParam();
    // The registers go through MeaningOf rather than being given as a ready meaning, so a change
    // in how codes are read shows up here as a changed verdict.
    const TStatusSnapshot registers = {c.reports.rate, 0, c.reports.flags, c.reports.depth};
    // A default TStatusMeaning stands for a device that could not be read. That differs from
    // kIdle, which was read and reports no stream.
    const TSignalPath path = SignalPathOf(c.host, c.unread ? TStatusMeaning{} : MeaningOf(registers), "Beta");
    // The verdict is a C string that may be null. Both sides become std::string so that the text
    // is compared and not the pointers, and null is replaced first because a std::string must not
    // be built from it.
    EXPECT_EQ(path.verdict == nullptr ? std::string("(none)") : std::string(path.verdict),
              c.verdict == nullptr ? std::string("(none)") : std::string(c.verdict));
    // The whole sentence is compared, so a change to its wording, units or rounding has to be made
    // in the table too. Where there is no path the reason is empty.
    EXPECT_EQ(path.reason, c.reason);
}

// These two differ only in rate, so into the 48 kHz null sink the first passes untouched and the
// second is resampled.
const TSampleFormat kS16At48 = Pcm(48000, 16, "S16LE");
const TSampleFormat kS16At44 = Pcm(44100, 16, "S16LE");

// The cases also fix which finding wins. Two streams are "mixed" even though one of them is at
// another rate, and a sink whose rate differs from the device's is "unknown" even though stream
// and sink agree. A float sink does not spoil 16 or 24 bits, because 32-bit float holds integers
// of up to 24 bits exactly. That is why 32 bits through PipeWire are "narrowed from 32 to 24 bits"
// even with a 32-bit sink and a 32-bit device. Otherwise the narrowest step counts, be it the
// sink's format or the device's depth.
INSTANTIATE_TEST_SUITE_P(
    Cases, Verdict,
    testing::Values(
        // PipeWire.
        Case{"OneStreamAtTheSinksRateThroughAFloatSink", PipeWire(kNullSink, {App("pw-cat", kS16At48)}), kPcm48k16,
             "bit-perfect", "from pw-cat, 48 kHz, 16 bits: bit-perfect, untouched by PipeWire"},
        Case{"OneStreamAtTheSinksRateThroughAnIntegerSink",
             PipeWire(Pcm(48000, 32, "S32LE"), {App("Firefox", Pcm(48000, 24, "S24LE"))}), kPcm48k32, "bit-perfect",
             "from Firefox, 48 kHz, 24 bits: bit-perfect, untouched by PipeWire"},
        Case{"AStreamAtAnotherRate", PipeWire(kNullSink, {App("Firefox", kS16At44)}), kPcm48k16, "resampled",
             "from Firefox, 44.1 kHz, 16 bits: resampled to 48 kHz by PipeWire"},
        Case{"TwoStreams", PipeWire(kNullSink, {App("pw-cat", kS16At48), App("mpv", kS16At44)}), kPcm48k16, "mixed",
             "from pw-cat, 48 kHz, 16 bits and mpv, 44.1 kHz, 16 bits: mixed by PipeWire, 2 streams"},
        Case{"TheSinkBelowUnity", PipeWire(kNullSink, {App("pw-cat", kS16At48)}, 0.125), kPcm48k16, "altered",
             "from pw-cat, 48 kHz, 16 bits: altered by PipeWire: volume 50 %"},
        Case{"TheStreamBelowUnityAndMuted", PipeWire(kNullSink, {App("pw-cat", kS16At48, 0.729, true)}), kPcm48k16,
             "altered", "from pw-cat, 48 kHz, 16 bits: altered by PipeWire: muted, stream volume 90 %"},
        Case{"AFloatStream", PipeWire(Pcm(48000, 24, "S24_3LE"), {App("Firefox", Float(48000))}), kPcm48k24, "altered",
             "from Firefox, 48 kHz, 32-bit float: altered by PipeWire: converted from 32-bit float"},
        Case{"ThirtyTwoBitsThroughAServerThatMixesInFloat",
             PipeWire(Pcm(48000, 32, "S32LE"), {App("mpd", Pcm(48000, 32, "S32LE"))}), kPcm48k32, "altered",
             "from mpd, 48 kHz, 32 bits: altered by PipeWire: narrowed from 32 to 24 bits"},
        Case{"WiderThanTheDevicesDepth", PipeWire(kNullSink, {App("mpd", Pcm(48000, 24, "S24LE"))}), kPcm48k16,
             "altered", "from mpd, 48 kHz, 24 bits: altered by PipeWire: narrowed from 24 to 16 bits"},
        Case{"WiderThanTheSinksIntegerFormat", PipeWire(Pcm(48000, 16, "S16LE"), {App("mpd", Pcm(48000, 24, "S24LE"))}),
             kPcm48k24, "altered", "from mpd, 48 kHz, 24 bits: altered by PipeWire: narrowed from 24 to 16 bits"},
        Case{"TheSinkAtAnotherRateThanTheDevice", PipeWire(kNullSink, {App("pw-cat", kS16At48)}), kPcm44k16, "unknown",
             "from pw-cat, 48 kHz, 16 bits: unknown, PipeWire sends 48 kHz, the Beta reports 44.1 kHz"},
        Case{"DopAtItsRate",
             PipeWire({"F32P", TSampleFormat::Float, 32, 176400, 0, 2}, {App("mpd", Pcm(176400, 24, "S24LE"))}),
             kDop64, "DoP recognised", "from mpd, 176.4 kHz, 24 bits: DoP recognised, DSD64 reached the Beta intact"},
        Case{"DopAtAnotherMultiple",
             PipeWire({"F32P", TSampleFormat::Float, 32, 176400, 0, 2}, {App("mpd", Pcm(176400, 24, "S24LE"))}),
             kDop128, "unknown",
             "from mpd, 176.4 kHz, 24 bits: unknown, the Beta reports DSD128 over PCM at 352.8 kHz, but PipeWire "
             "sends 176.4 kHz, 32-bit float"},
        Case{"ADsdStreamThatArrivesAsPcm", PipeWire(kNullSink, {App("mpd", Dsd(64, "DSD_U32BE"))}), kPcm176k24,
             "DoP lost", "from mpd, DSD64: DoP lost, the Beta receives PCM at 176.4 kHz"},
        Case{"AStreamTheDeviceDoesNotReport", PipeWire(kNullSink, {App("pw-cat", kS16At48)}), kIdle, "unknown",
             "from pw-cat, 48 kHz, 16 bits: unknown, PipeWire sends to the Beta, which reports no stream"},
        Case{"ThePlayingDeviceMuted", PipeWire(kNullSink, {App("pw-cat", kS16At48)}), kMuted, "unknown",
             "from pw-cat, 48 kHz, 16 bits: unknown, the Beta is muted and reports no format"},
        Case{"ADeviceRateWithNoText", PipeWire(kNullSink, {App("pw-cat", kS16At48)}), kPcmNoRate, "unknown",
             "from pw-cat, 48 kHz, 16 bits: unknown, the Beta reports no rate"},
        Case{"AStreamWithoutItsFormat", PipeWire(kNullSink, {App("", TSampleFormat{})}), kPcm48k16, "unknown",
             "from an application, unknown rate: unknown, PipeWire does not say the stream's format"},
        Case{"ASinkWithoutItsFormat", PipeWire(TSampleFormat{}, {App("pw-cat", kS16At48)}), kPcm48k16, "unknown",
             "from pw-cat, 48 kHz, 16 bits: unknown, PipeWire does not say what it sends the Beta"},
        Case{"NoStreamAndNothingPlaying", PipeWire(kNullSink, {}), kIdle, nullptr, ""},
        Case{"NoStreamButTheDevicePlays", PipeWire(kNullSink, {}), kPcm48k16, "unknown",
             "unknown, the Beta plays, but no application plays into PipeWire's sink for it"},
        Case{"TheDevicePlaysWhileItsAlsaStreamIsClosed",
             THostSide{{"alsa"}, true, {true, false, false, {}, "", 0, false}, {}, {}}, kPcm44k16, "unknown",
             "unknown, the Beta plays, but this computer sends it nothing that it can see"},
        // ALSA alone.
        Case{"APlayerHoldingTheDevice", Alsa("aplay", Pcm(44100, 16, "S16_LE")), kPcm44k16, "bit-perfect",
             "from aplay, 44.1 kHz, 16 bits: bit-perfect, held directly by aplay"},
        Case{"APlayerAtAnotherRateThanTheDevice", Alsa("aplay", Pcm(48000, 16, "S16_LE")), kPcm44k16, "unknown",
             "from aplay, 48 kHz, 16 bits: unknown, aplay sends 48 kHz, the Beta reports 44.1 kHz"},
        Case{"APlayerWiderThanTheDevice", Alsa("aplay", Pcm(48000, 32, "S32_LE")), kPcm48k24, "altered",
             "from aplay, 48 kHz, 32 bits: altered: narrowed from 32 to 24 bits"},
        Case{"APlayerSendingFloat", Alsa("jackd", Float(48000, "FLOAT_LE")), kPcm48k32, "altered",
             "from jackd, 48 kHz, 32-bit float: altered: converted from 32-bit float"},
        Case{"APlayerSendingDopAtItsRate", Alsa("mpd", Pcm(176400, 24, "S24_3LE")), kDop64, "DoP recognised",
             "from mpd, 176.4 kHz, 24 bits: DoP recognised, DSD64 reached the Beta intact"},
        Case{"APlayerSendingNativeDsd", Alsa("mpd", Dsd(64, "DSD_U32_BE")), kNativeDsd64, "bit-perfect",
             "from mpd, DSD64: bit-perfect, native DSD64"},
        Case{"APlayerSendingNativeDsdThatArrivesAsPcm", Alsa("mpd", Dsd(64, "DSD_U32_BE")), kPcm176k24, "DoP lost",
             "from mpd, DSD64: DoP lost, the Beta receives PCM at 176.4 kHz"},
        Case{"APlayerWhoseParametersCannotBeRead", Alsa("aplay", TSampleFormat{}), kPcm44k16, "unknown",
             "from aplay: unknown, the parameters of its stream could not be read"},
        Case{"APlayerSetUpButNotPlaying", Alsa("aplay", kS16At44, false, false), kIdle, nullptr, ""},
        Case{"ASoundServerWhoseStreamsCannotBeRead", Alsa("pulseaudio", Pcm(48000, 16, "S16_LE"), true), kPcm48k16,
             "unknown", "unknown, pulseaudio holds the Beta, and what it plays cannot be read"},
        // Windows.
        Case{"ExclusiveModeAtAnotherRate", Windows(48000), kPcm44k16, "bit-perfect",
             "bit-perfect, in exclusive mode at 44.1 kHz (Windows shares the Beta at 48 kHz)"},
        Case{"TheSharedModeRate", Windows(48000), kPcm48k24, "altered",
             "altered, shared mode at 48 kHz: Windows mixes every application in 32-bit float"},
        Case{"DopInExclusiveMode", Windows(48000), kDop64, "DoP recognised",
             "DoP recognised, DSD64 reached the Beta intact, in exclusive mode"},
        Case{"NativeDsdPastTheMixer", Windows(48000), kNativeDsd64, "bit-perfect",
             "bit-perfect, native DSD64 in exclusive mode"},
        Case{"NothingPlayingOnWindows", Windows(48000), kIdle, nullptr, ""},
        // What cannot be judged.
        Case{"NoSoundSystemRead", THostSide{}, kPcm48k16, "unknown",
             "unknown, no sound system of this computer could be read"},
        Case{"NoAudioDeviceIsTheOneRead", THostSide{{"alsa", "pipewire"}, false, {}, {}, {}}, kPcm48k16, "unknown",
             "unknown, none of this computer's audio devices is the Beta that was read"},
        Case{"TheDeviceUnread", PipeWire(kNullSink, {App("pw-cat", kS16At48)}), kIdle, "unknown",
             "unknown, the Beta could not be read", true}),
    [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

} // namespace
