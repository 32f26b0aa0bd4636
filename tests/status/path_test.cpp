// qelt-status with the computer's side beside the device's reading, as a user meets it: a real
// PipeWire daemon, WirePlumber and a D-Bus session of each test's own, a null sink that carries the
// Beta's USB properties (its bus path: port 2 below 0000:00:14.0), pw-cat streams into it, and the
// Beta itself emulated behind usbfs at that port at the same time. A null sink always runs in
// 32-bit float; the rule on integer formats is in the table of tests/audio.
#include "SupportedModels.h"
#include "child.h"
#include "emulated_bus.h"
#include "pipewire_daemon.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
using qelt::test::Child;
using qelt::test::Ran;
using qelt::test::RunStatus;

const char kSink[] = "alsa_output.usb-Qelt_Beta-00.analog-stereo";

// The device's registers: flags (0xA6), rate code (0xA4), depth code (0xA7).
struct Reports {
    std::uint8_t flags, rate, depth;
};

struct Stream {
    unsigned rate, bits;
};

class PathProgram : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(daemon.failure(), ""); }

    void PlugBeta(const Reports &r)
    {
        qelt::test::Firmware &beta = usb.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "2", 2);
        beta.setRegister(0xA4, r.rate);
        beta.setRegister(0xA6, r.flags);
        beta.setRegister(0xA7, r.depth);
    }

    // A sink as ALSA makes it for the Beta at port 2. A value with ':' must be quoted.
    bool CreateSink(unsigned rate)
    {
        return daemon.createSink(std::string("node.name=") + kSink + " audio.rate=" + std::to_string(rate) +
                                 " audio.position=[FL FR] device.api=alsa device.bus=usb device.vendor.id=0x7a51 "
                                 "device.product.id=0x1002 \"device.bus-path\"=\"pci-0000:00:14.0-usb-0:2:1.0\"");
    }

    // Links into the sink, one per channel of each stream.
    std::size_t LinksIntoSink()
    {
        const unsigned sink = daemon.nodeId(kSink);
        std::string links;
        daemon.run({"pw-cli", "ls", "Link"}, &links);
        const std::string into = "link.input.node = \"" + std::to_string(sink) + "\"";
        std::size_t n = 0;
        for (std::size_t at = links.find(into); sink != 0 && at != std::string::npos; at = links.find(into, at + 1))
            ++n;
        return n;
    }

    // Plays a stream and waits until the session manager has linked it, so that streams come in
    // the order they were started.
    void Play(const Stream &s)
    {
        const std::size_t before = LinksIntoSink();
        ASSERT_GT(daemon.playStream(kSink, s.rate, s.bits, 60), 0);
        ASSERT_TRUE(WaitFor([&] { return LinksIntoSink() >= before + 2; })) << "the stream was never linked";
    }

    static bool WaitFor(const std::function<bool()> &done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    // qelt-status --json until its path is that verdict: a stream's format reaches the daemon's
    // view a moment after its link.
    Json JsonWith(const char *verdict)
    {
        Json o;
        WaitFor([&] {
            o = Json::parse(RunStatus({"--json"}).out, nullptr, false);
            return o.is_object() && (verdict == nullptr ? o["path"].is_null()
                                                        : o["path"].is_object() && o["path"]["verdict"] == verdict);
        });
        return o;
    }

    qelt::test::EmulatedBus usb;
    qelt::test::PipeWireDaemon daemon;
};

struct Case {
    const char *name;
    unsigned sinkRate;
    std::vector<Stream> streams;
    const char *sinkProps; // set on the sink once the streams play; null for none
    Reports reports;
    const char *verdict; // null: no path
    const char *text;    // qelt-status's output
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class Verdicts : public PathProgram, public testing::WithParamInterface<Case> {};

TEST_P(Verdicts, InEachForm)
{
    const Case &c = GetParam();
    PlugBeta(c.reports);
    ASSERT_TRUE(CreateSink(c.sinkRate));
    for (const Stream &s : c.streams) {
        Play(s);
        if (HasFatalFailure())
            return;
    }
    if (c.sinkProps != nullptr) {
        ASSERT_TRUE(daemon.setProps(daemon.nodeId(kSink), c.sinkProps));
    }

    Json o = JsonWith(c.verdict);
    ASSERT_TRUE(o.is_object());
    EXPECT_EQ(o["host"]["sources"], Json({"pipewire"}));
    EXPECT_EQ(o["host"]["matched"], true);
    EXPECT_EQ(o["host"]["sink"]["server"], "PipeWire");
    EXPECT_EQ(o["host"]["sink"]["name"], kSink);
    EXPECT_EQ(o["host"]["sink"]["format"]["rate_hz"], c.streams.empty() ? Json(nullptr) : Json(c.sinkRate));
    EXPECT_EQ(o["host"]["streams"].size(), c.streams.size());
    for (std::size_t i = 0; i < c.streams.size() && i < o["host"]["streams"].size(); ++i) {
        EXPECT_EQ(o["host"]["streams"][i]["application"], "pw-cat");
        EXPECT_EQ(o["host"]["streams"][i]["format"]["rate_hz"], c.streams[i].rate);
    }
    if (c.verdict != nullptr) {
        EXPECT_EQ(o["path"]["verdict"], c.verdict);
    } else {
        EXPECT_TRUE(o["path"].is_null()) << o["path"];
    }

    const Ran text = RunStatus({});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, c.text);
    EXPECT_EQ(text.err, "");
    if (c.verdict != nullptr) {
        const std::size_t second = text.out.find("\n  ");
        ASSERT_NE(second, std::string::npos) << text.out;
        EXPECT_EQ(o["path"]["reason"], text.out.substr(second + 3, text.out.size() - second - 4));
    }

    // Left out, none of it is read or shown.
    const Ran without = RunStatus({"--no-path"});
    EXPECT_EQ(without.out, text.out.substr(0, text.out.find('\n') + 1));
    const Json bare = Json::parse(RunStatus({"--json", "--no-path"}).out, nullptr, false);
    EXPECT_TRUE(bare["host"].is_null());
    EXPECT_TRUE(bare["path"].is_null());

    const Json w = Json::parse(RunStatus({"--format", "waybar"}).out, nullptr, false);
    ASSERT_TRUE(w.is_object());
    if (c.verdict != nullptr) {
        std::string cls = c.verdict;
        for (char &ch : cls)
            ch = ch == ' ' ? '-' : char(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(w["class"], Json({"playing", cls}));
        const std::string tooltip = w["tooltip"];
        EXPECT_EQ(tooltip.substr(tooltip.rfind('\n') + 1), o["path"]["reason"]);
    } else {
        EXPECT_EQ(w["class"], "idle");
    }
}

INSTANTIATE_TEST_SUITE_P(
    PipeWire, Verdicts,
    testing::Values(
        Case{"Resampled", 48000, {{44100, 16}}, nullptr, {0x01, 0x01, 0x00}, "resampled",
             "Beta: Playing, PCM, 48 kHz, 16 bits\n  from pw-cat, 44.1 kHz, 16 bits: resampled to 48 kHz by PipeWire\n"},
        Case{"BitPerfect", 48000, {{48000, 16}}, nullptr, {0x01, 0x01, 0x00}, "bit-perfect",
             "Beta: Playing, PCM, 48 kHz, 16 bits\n  from pw-cat, 48 kHz, 16 bits: bit-perfect, untouched by PipeWire\n"},
        Case{"Mixed", 48000, {{48000, 16}, {44100, 16}}, nullptr, {0x01, 0x01, 0x00}, "mixed",
             "Beta: Playing, PCM, 48 kHz, 16 bits\n  from pw-cat, 48 kHz, 16 bits and pw-cat, 44.1 kHz, 16 bits: mixed "
             "by PipeWire, 2 streams\n"},
        Case{"AlteredByAVolumeBelowUnity", 48000, {{48000, 16}}, "{ channelVolumes: [ 0.125, 0.125 ] }",
             {0x01, 0x01, 0x00}, "altered",
             "Beta: Playing, PCM, 48 kHz, 16 bits\n  from pw-cat, 48 kHz, 16 bits: altered by PipeWire: volume 50 %\n"},
        // A 24-bit file reaches PipeWire as 32-bit samples, which its float mixing keeps to 24.
        Case{"DopRecognised", 176400, {{176400, 24}}, nullptr, {0x03, 0x00, 0x00}, "DoP recognised",
             "Beta: Playing, DSD (DoP), DSD64\n  from pw-cat, 176.4 kHz, 32 bits: DoP recognised, DSD64 reached the "
             "Beta intact\n"},
        Case{"NoStream", 48000, {}, nullptr, {0x00, 0x01, 0x00}, nullptr, "Beta: Idle\n"}),
    [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

TEST_F(PathProgram, WithoutADaemonThePathIsUnknownAndTheTextShowsNone)
{
    PlugBeta({0x01, 0x01, 0x00});
    daemon.stopDaemon();
    const Ran text = RunStatus({});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "Beta: Playing, PCM, 48 kHz, 16 bits\n");
    EXPECT_EQ(text.err, "");
    const Json o = Json::parse(RunStatus({"--json"}).out, nullptr, false);
    EXPECT_EQ(o["host"], Json({{"sources", Json::array()}, {"matched", false}, {"device_stream", nullptr},
                               {"sink", nullptr}, {"streams", Json::array()}}));
    EXPECT_EQ(o["path"], Json({{"verdict", "unknown"}, {"reason", "unknown, no sound system of this computer could be read"}}));
}

// The path as the daemon tells it, without a new reading of the device: a volume set, the daemon
// gone, the daemon back with the sink and its stream.
TEST_F(PathProgram, AWatchPrintsAChangeOfThePathAsItComes)
{
    PlugBeta({0x01, 0x01, 0x00});
    ASSERT_TRUE(CreateSink(48000));
    Play({48000, 16});
    ASSERT_TRUE(JsonWith("bit-perfect").is_object());

    Child watch({"--watch", "--json"});
    std::string line;
    const auto verdict = [&] {
        const Json o = Json::parse(line, nullptr, false);
        return o.is_object() && o["path"].is_object() ? o["path"]["verdict"].get<std::string>() : std::string("(none)");
    };
    ASSERT_TRUE(watch.Line(line)) << watch.Errors();
    EXPECT_EQ(verdict(), "bit-perfect") << line;

    ASSERT_TRUE(daemon.setProps(daemon.nodeId(kSink), "{ channelVolumes: [ 0.125, 0.125 ] }"));
    ASSERT_TRUE(watch.Line(line)) << watch.Errors();
    EXPECT_EQ(verdict(), "altered") << line;

    daemon.stopDaemon();
    ASSERT_TRUE(watch.Line(line)) << watch.Errors();
    EXPECT_EQ(verdict(), "unknown") << line;

    ASSERT_TRUE(daemon.startDaemon());
    ASSERT_TRUE(CreateSink(48000));
    Play({48000, 16});
    // The daemon back: first its sink without a stream, or already with it.
    for (int i = 0; i < 6 && verdict() != "bit-perfect"; ++i)
        ASSERT_TRUE(watch.Line(line)) << watch.Errors();
    EXPECT_EQ(verdict(), "bit-perfect") << line;

    watch.Signal(SIGTERM);
    EXPECT_EQ(watch.Wait(), 0);
    EXPECT_EQ(watch.Errors(), "");
}

} // namespace
