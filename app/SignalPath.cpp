/*
 * Judges whether a device plays what the computer sends it, by setting the host's view of its
 * streams beside the format the device reports. SignalPathOf wraps both in a short-lived TJudge,
 * whose Judge first rules out what could not be read and then picks a path: shared mode, a player
 * holding the device, or a server with application streams. The tests on each path run in order
 * and return at the first finding, so later ones rely on the earlier ones having failed.
 */
#include "SignalPath.h"

#include <cmath>
#include <cstring>

// The extern declarations in SignalPath.h give these const arrays external linkage; without that
// include they would be local here. TSignalPath keeps a bare pointer to one, valid as long as the
// program runs.
const char kVerdictBitPerfect[] = "bit-perfect";
const char kVerdictResampled[] = "resampled";
const char kVerdictMixed[] = "mixed";
const char kVerdictAltered[] = "altered";
const char kVerdictDopRecognised[] = "DoP recognised";
const char kVerdictDopLost[] = "DoP lost";
const char kVerdictUnknown[] = "unknown";

namespace {

bool Is(const char *text, const char *word)
{
    // A null text equals no word, so a state or format that was never read can be tested as it is.
    return text != nullptr && std::strcmp(text, word) == 0;
}

// DoP carries a DSD multiple of 64 in PCM frames at 176.4 kHz: 16 DSD bits a frame and channel.
unsigned DopRateHz(unsigned dsdMultiple)
{
    // DSD64 gives 64 * 44100 / 16 = 176400. Multiplying first matters: 44100 / 16 alone would be
    // cut to 2756.
    return dsdMultiple * 44100 / 16;
}

std::string Rate(unsigned hz)
{
    return Kilohertz(hz, TPhraseFor::Eye);
}

std::string FormatText(const TSampleFormat &format)
{
    if (format.kind == TSampleFormat::Dsd)
        return format.dsdMultiple != 0 ? "DSD" + std::to_string(format.dsdMultiple) : "DSD";
    std::string text = format.rateHz != 0 ? Rate(format.rateHz) : "unknown rate";
    if (format.kind == TSampleFormat::Float)
        text += ", " + std::to_string(format.bits) + "-bit float";
    else if (format.bits != 0)
        text += ", " + std::to_string(format.bits) + " bits";
    return text;
}

// As a desktop's volume control shows a gain: on its cubic scale, in per cent.
std::string Percent(double gain)
{
    // A gain of 0.125 has the cube root 0.5 and reads "50 %".
    return std::to_string(long(std::lround(std::cbrt(gain) * 100))) + " %";
}

bool Unity(double gain)
{
    return std::fabs(gain - 1.0) < 1e-6;
}

struct TJudge {
    const THostSide &host;
    const TStatusMeaning &device;
    const std::string the; // "the Beta"

    TSignalPath Say(const char *verdict, const std::string &from, const std::string &what) const
    {
        return {verdict, (from.empty() ? "" : "from " + from + ": ") + what};
    }
    TSignalPath Unknown(const std::string &from, const std::string &why) const
    {
        return Say(kVerdictUnknown, from, std::string(kVerdictUnknown) + ", " + why);
    }

    bool Idle() const { return Is(device.state, "idle"); }
    bool Muted() const { return Is(device.state, "muted"); }

    bool ReportsDsd() const { return Is(device.format, "dop") || Is(device.format, "dsd"); }

    // DoP or native DSD as the device reports it, against what the computer sends.
    TSignalPath Dsd(const std::string &from, const TSampleFormat &sent, const std::string &by) const
    {
        const std::string dsd = "DSD" + std::to_string(device.dsdMultiple);
        if (Is(device.format, "dop")) {
            // DoP travels as PCM with marker bits in its samples, and a device recognises it only
            // when these arrive unchanged, so its report proves the way intact. The rate must
            // still fit: for DSD64, a sender at 48 kHz ends in unknown.
            if (sent.kind != TSampleFormat::Dsd && sent.rateHz == DopRateHz(device.dsdMultiple))
                return Say(kVerdictDopRecognised, from,
                           std::string(kVerdictDopRecognised) + ", " + dsd + " reached " + the + " intact");
            return Unknown(from, the + " reports " + dsd + " over PCM at " + Rate(DopRateHz(device.dsdMultiple)) +
                                     ", but " + by + " sends " + FormatText(sent));
        }
        if (sent.kind == TSampleFormat::Dsd && sent.dsdMultiple == device.dsdMultiple)
            return Say(kVerdictBitPerfect, from, std::string(kVerdictBitPerfect) + ", native " + dsd);
        return Unknown(from, the + " reports native " + dsd + ", but " + by + " sends " + FormatText(sent));
    }

    // A stream the computer marks as DSD that the device reports as PCM.
    TSignalPath DopLost(const std::string &from) const
    {
        return Say(kVerdictDopLost, from, std::string(kVerdictDopLost) + ", " + the + " receives PCM" +
                                              (device.rateHz != 0 ? " at " + Rate(device.rateHz) : ""));
    }

    // The device's own rate and depth against an integer stream the computer sends untouched.
    TSignalPath Untouched(const std::string &from, const TSampleFormat &sent, const std::string &by,
                          const std::string &how) const
    {
        // Tested before the rate, which a muted device does not report either; otherwise the
        // reason would name the missing rate instead of the mute.
        if (Muted())
            return Unknown(from, the + " is muted and reports no format");
        if (device.rateHz == 0)
            return Unknown(from, the + " reports no rate");
        // 44.1 kHz sent against 48 kHz reported is a contradiction with no known converter
        // between, so it is unknown and not resampled.
        if (sent.rateHz != device.rateHz)
            return Unknown(from, by + " sends " + Rate(sent.rateHz) + ", " + the + " reports " +
                                     Rate(device.rateHz));
        // Only the rate is compared here; both callers have already ruled out a narrowed depth
        // with NarrowedTo.
        return Say(kVerdictBitPerfect, from, std::string(kVerdictBitPerfect) + ", " + how);
    }

    // What narrows a stream of this many bits on its way: the device's depth, an integer format
    // the server sends in, the precision the server mixes in. 0 when nothing does.
    unsigned NarrowedTo(unsigned bits, const TSampleFormat &wire, unsigned precision) const
    {
        // Takes the smallest limit that is known, passing over any that is 0. 32 bits with a
        // precision of 24 give 24; 16 bits with the same precision stay 16, so the result is 0.
        // Unknown bits (0) also give 0.
        unsigned limit = bits;
        if (device.bits != 0 && device.bits < limit)
            limit = device.bits;
        // A float format is not counted by its bits: 32-bit float keeps only 24 bits of an integer
        // sample, a loss that precision stands for.
        if (wire.kind == TSampleFormat::Integer && wire.bits != 0 && wire.bits < limit)
            limit = wire.bits;
        if (precision != 0 && precision < limit)
            limit = precision;
        return limit < bits ? limit : 0;
    }

    // A sound server that lists the applications it mixes into the device (PipeWire).
    TSignalPath ThroughServer() const
    {
        // Needs at least one stream, since streams[0] is read below; Judge checks that before
        // calling.
        const TSink &sink = host.sink;
        std::string from;
        for (const TAppStream &s : host.streams)
            from += (from.empty() ? "" : " and ") + (s.application.empty() ? std::string("an application") : s.application) +
                    ", " + FormatText(s.format);
        // What reaches the device: the kernel's own view of its stream when there is one.
        const TSampleFormat &wire =
            host.device.open && host.device.format.kind != TSampleFormat::Unknown ? host.device.format : sink.format;
        const std::string &by = sink.server;
        // Applications are playing here, so an idle device contradicts the server and is not taken
        // as silence.
        if (Idle())
            return Unknown(from, by + " sends to " + the + ", which reports no stream");
        // Comes before mixing and volume, because a device that still sees DSD is judged by that,
        // whatever the server lists.
        if (ReportsDsd())
            return Dsd(from, wire.kind != TSampleFormat::Unknown ? wire : host.streams[0].format, by);
        for (const TAppStream &s : host.streams)
            if (s.format.kind == TSampleFormat::Dsd)
                return DopLost(from);
        // Streams mixed into one sink do not arrive as sent, even when their formats agree. Below
        // this, exactly one stream is left.
        if (host.streams.size() > 1)
            return Say(kVerdictMixed, from,
                       std::string(kVerdictMixed) + " by " + by + ", " + std::to_string(host.streams.size()) + " streams");
        const TAppStream &stream = host.streams[0];
        const TSampleFormat &sent = stream.format;
        // Without the rate the device is sent, nothing can be said of the way to it.
        if (wire.rateHz == 0)
            return Unknown(from, by + " does not say what it sends " + the);
        // 44.1 kHz sent into a 48 kHz wire was resampled. An unknown source rate passes on,
        // because a mute or volume found below can still give a verdict.
        if (sent.rateHz != 0 && sent.rateHz != wire.rateHz)
            return Say(kVerdictResampled, from,
                       std::string(kVerdictResampled) + " to " + Rate(wire.rateHz) + " by " + by);

        // Gathers all the changes instead of stopping at the first, as in "altered by PipeWire:
        // stream volume 50 %, narrowed from 24 to 16 bits".
        std::string changes;
        const auto change = [&](const std::string &what) { changes += (changes.empty() ? "" : ", ") + what; };
        if (stream.muted || sink.muted)
            change("muted");
        if (!Unity(stream.volume))
            change("stream volume " + Percent(stream.volume));
        if (!Unity(sink.volume))
            change("volume " + Percent(sink.volume));
        if (sent.kind == TSampleFormat::Float)
            change("converted from " + std::to_string(sent.bits) + "-bit float");
        else if (const unsigned to = NarrowedTo(sent.bits, wire, sink.precisionBits); to != 0)
            change("narrowed from " + std::to_string(sent.bits) + " to " + std::to_string(to) + " bits");
        if (!changes.empty())
            return Say(kVerdictAltered, from, std::string(kVerdictAltered) + " by " + by + ": " + changes);
        // The stream's own format is demanded only now: bit-perfect can be claimed only for
        // integer samples at a known rate.
        if (sent.kind != TSampleFormat::Integer || sent.rateHz == 0)
            return Unknown(from, by + " does not say the stream's format");
        // The stream's rate equals the wire's by now, so comparing the wire with the device checks
        // the last leg.
        return Untouched(from, wire, by, "untouched by " + by);
    }

    // A player that holds the device itself, with no server between (ALSA's hardware device).
    TSignalPath Direct() const
    {
        const TDeviceStream &stream = host.device;
        const std::string player = stream.holder.empty() ? std::string("a player") : stream.holder;
        if (stream.format.kind == TSampleFormat::Unknown)
            return Unknown(player, "the parameters of its stream could not be read");
        const std::string from = player + ", " + FormatText(stream.format);
        // A device held open with no samples flowing is silence and gets the null verdict; samples
        // flowing into an idle device are a contradiction.
        if (Idle())
            return stream.running ? Unknown(from, the + " reports no stream") : TSignalPath{};
        if (ReportsDsd())
            return Dsd(from, stream.format, player);
        if (stream.format.kind == TSampleFormat::Dsd)
            return DopLost(from);
        if (stream.format.kind == TSampleFormat::Float)
            return Say(kVerdictAltered, from, std::string(kVerdictAltered) + ": converted from " +
                                                  std::to_string(stream.format.bits) + "-bit float");
        // With no server between, the stream is its own wire format and nothing mixes it, so only
        // the device's depth can narrow it.
        if (const unsigned to = NarrowedTo(stream.format.bits, stream.format, 0); to != 0)
            return Say(kVerdictAltered, from, std::string(kVerdictAltered) + ": narrowed from " +
                                                  std::to_string(stream.format.bits) + " to " + std::to_string(to) +
                                                  " bits");
        return Untouched(from, stream.format, player, "held directly by " + player);
    }

    // A system that runs the device at a shared-mode format and lists no streams (Windows): a
    // device at another rate is held by a player in exclusive mode.
    TSignalPath SharedMode() const
    {
        const TSink &sink = host.sink;
        const std::string &by = sink.server;
        if (Idle())
            return {};
        if (Muted())
            return Unknown("", the + " is muted and reports no format");
        const std::string shared = Rate(sink.format.rateHz);
        if (Is(device.format, "dop")) {
            // DSD64 needs 176.4 kHz: against a shared rate of 48 kHz the player must hold the
            // device exclusively, against 176.4 kHz it counts as shared.
            const bool exclusive = DopRateHz(device.dsdMultiple) != sink.format.rateHz;
            return Say(kVerdictDopRecognised, "", std::string(kVerdictDopRecognised) + ", DSD" +
                                                      std::to_string(device.dsdMultiple) + " reached " + the +
                                                      " intact, in " + (exclusive ? "exclusive" : "shared") + " mode");
        }
        if (Is(device.format, "dsd"))
            return Say(kVerdictBitPerfect, "", std::string(kVerdictBitPerfect) + ", native DSD" +
                                                   std::to_string(device.dsdMultiple) + " in exclusive mode");
        if (device.rateHz == 0)
            return Unknown("", the + " reports no rate");
        if (sink.format.rateHz == 0)
            return Unknown("", by + " does not say its shared-mode rate");
        // Shared mode runs the device at the shared rate, so 96 kHz on the device against 48 kHz
        // shared shows an exclusive player. Equal rates count as shared mode and go on to altered.
        if (device.rateHz != sink.format.rateHz)
            return Say(kVerdictBitPerfect, "", std::string(kVerdictBitPerfect) + ", in exclusive mode at " +
                                                   Rate(device.rateHz) + " (" + by + " shares " + the + " at " +
                                                   shared + ")");
        return Say(kVerdictAltered, "", std::string(kVerdictAltered) + ", shared mode at " + shared + ": " + by +
                                            " mixes every application in " +
                                            (sink.precisionBits != 0 ? "32-bit float" : FormatText(sink.format)));
    }

    TSignalPath Judge() const
    {
        // Must come first: with a null state Idle and Muted are both false, and an unread device
        // would pass for a playing one.
        if (device.state == nullptr)
            return Unknown("", the + " could not be read");
        if (host.sources.empty())
            return Unknown("", "no sound system of this computer could be read");
        if (!host.matched)
            return Unknown("", "none of this computer's audio devices is " + the + " that was read");
        if (host.sink.kind == TSink::SharedMode)
            return SharedMode();
        if (host.device.open && !host.device.holderIsServer)
            return Direct();
        if (host.sink.kind == TSink::Server && !host.streams.empty())
            return ThroughServer();
        // The paths above deal with an idle device themselves; here no stream is known either, so
        // nothing plays on either side.
        if (Idle())
            return {};
        // A server keeps the device open a while after its last stream ended, playing silence.
        if (host.sink.kind == TSink::Server)
            return Unknown("", the + " plays, but no application plays into " + host.sink.server + "'s sink for it");
        // Only a sound server can be the holder by now, and no sink is known for it, so its
        // streams cannot be named.
        if (host.device.open)
            return Unknown("", (host.device.holder.empty() ? std::string("a sound server") : host.device.holder) +
                                   " holds " + the + ", and what it plays cannot be read");
        return Unknown("", the + " plays, but this computer sends it nothing that it can see");
    }
};

} // namespace

TSignalPath SignalPathOf(const THostSide &host, const TStatusMeaning &device, const char *model)
{
    // The temporary TJudge lasts until Judge returns, and the result keeps no reference to it.
    // model must not be null.
    return TJudge{host, device, std::string("the ") + model}.Judge();
}
