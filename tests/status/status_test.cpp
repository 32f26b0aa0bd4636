// qelt-status as a user runs it, against devices emulated behind usbfs: the program is started as
// a child process, which sees this process's emulated bus, and its output is parsed (JSON with a
// JSON parser) and compared with what the window shows for the same registers.
#include "RunTests.h"
#include "SupportedModels.h"
#include "Unit1.h"
#include "emulated_bus.h"
#include "child.h"
#include "form_test.h"
#include "usage_errors.h"

#include <gtest/gtest.h>
#include <libusb.h>
#include <nlohmann/json.hpp>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <linux/securebits.h>
#include <poll.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
using qelt::test::Child;
using qelt::test::EmulatedBus;
using qelt::test::Firmware;
using qelt::test::Lines;
using qelt::test::Ran;
using qelt::test::RunStatus;
using qelt::test::Start;

// The documented members, in their order.
void ExpectSchema(Json object)
{
    const std::vector<std::string> members = {"schema", "device", "state", "format", "rate_hz", "dsd_multiple",
                                              "bits", "texts", "registers", "error", "host", "path"};
    std::vector<std::string> keys;
    for (const auto &[key, value] : object.items())
        keys.push_back(key);
    EXPECT_EQ(keys, members);
    EXPECT_EQ(object["schema"], 1);
    Json texts = object["texts"];
    ASSERT_TRUE(texts.is_object());
    std::vector<std::string> textKeys;
    for (const auto &[key, value] : texts.items())
        textKeys.push_back(key);
    EXPECT_EQ(textKeys, (std::vector<std::string>{"presence", "play_state", "format", "rate", "bit_depth"}));
    EXPECT_TRUE(texts["presence"].is_string());
    for (const char *key : {"play_state", "format", "rate", "bit_depth"})
        EXPECT_TRUE(texts[key].is_string() || texts[key].is_null()) << key;
    for (const char *key : {"rate_hz", "dsd_multiple", "bits"})
        EXPECT_TRUE(object[key].is_number_unsigned() || object[key].is_null()) << key;
}

Json Parsed(const std::string &line)
{
    Json object = Json::parse(line, nullptr, false);
    EXPECT_TRUE(object.is_object()) << line;
    if (object.is_object())
        ExpectSchema(object);
    return object;
}

Json Number(unsigned value)
{
    return value == 0 ? Json(nullptr) : Json(value);
}

// The window over the simulated stack, shown the same registers, tells what its lines say.
class StatusProgram : public qelt::test::FormTest {
protected:
    Firmware &Plug(std::uint16_t productId, const std::string &port, int address, BYTE flags, BYTE rate, BYTE depth)
    {
        Firmware &firmware = usb.plug(QELT_VENDOR_ID, productId, port, address);
        firmware.setRegister(0xA4, rate);
        firmware.setRegister(0xA6, flags);
        firmware.setRegister(0xA7, depth);
        return firmware;
    }
    Firmware &PlugBeta(const std::string &port, int address, BYTE flags, BYTE rate, BYTE depth)
    {
        return Plug(QELT_PRODUCT_ID_BETA, port, address, flags, rate, depth);
    }

    // The window's five texts for these registers, a greyed line as null.
    Json WindowTexts(BYTE flags, BYTE rate, BYTE depth)
    {
        if (!bus.isPlugged("sim-1"))
            bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "sim-1");
        bus.setRegister("sim-1", 0xA4, rate);
        bus.setRegister("sim-1", 0xA6, flags);
        bus.setRegister("sim-1", 0xA7, depth);
        while (!Device.IsConnected())
            Tick();
        Tick();
        Json texts = {{"presence", std::string(Presence())}};
        const char *keys[4] = {"play_state", "format", "rate", "bit_depth"};
        TLabel *labels[4] = {Form1->lblMute, Form1->lblCurrentFormat1, Form1->lblCurrentFreq1, Form1->lblCurrentBit1};
        for (int i = 0; i < 4; ++i)
            texts[keys[i]] = labels[i]->Enabled ? Json(std::string(String(labels[i]->Caption))) : Json(nullptr);
        return texts;
    }

    EmulatedBus usb; // the child's devices; the window's are on the simulated bus
};

struct State {
    const char *name;
    BYTE flags, rate, depth;
    const char *text;           // the default line
    const char *state, *format; // JSON; null for null
    unsigned rateHz, dsdMultiple, bits;
    const char *waybarClass, *waybarAlt;
    const char *bar; // the status bar's text
};

void PrintTo(const State &s, std::ostream *os)
{
    *os << s.name;
}

class EveryState : public StatusProgram, public testing::WithParamInterface<State> {};

TEST_P(EveryState, InEachFormatAsTheWindowShowsIt)
{
    const State &s = GetParam();
    PlugBeta("2", 2, s.flags, s.rate, s.depth);

    const Ran text = RunStatus({});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, std::string(s.text) + "\n");
    EXPECT_EQ(text.err, "");

    const Ran json = RunStatus({"--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    ASSERT_EQ(Lines(json.out), 1u) << json.out;
    Json o = Parsed(json.out);
    EXPECT_EQ(o["device"], Json({{"name", "Beta"}, {"vendor_id", "7a51"}, {"product_id", "1002"}}));
    EXPECT_EQ(o["state"], Json(s.state));
    EXPECT_EQ(o["format"], s.format != nullptr ? Json(s.format) : Json(nullptr));
    EXPECT_EQ(o["rate_hz"], Number(s.rateHz));
    EXPECT_EQ(o["dsd_multiple"], Number(s.dsdMultiple));
    EXPECT_EQ(o["bits"], Number(s.bits));
    EXPECT_EQ(o["registers"], Json({{"a4", s.rate}, {"a5", 0}, {"a6", s.flags}, {"a7", s.depth}}));
    EXPECT_EQ(o["error"], Json(nullptr));
    EXPECT_EQ(o["texts"], WindowTexts(s.flags, s.rate, s.depth));

    const Ran waybar = RunStatus({"--format", "waybar"});
    EXPECT_EQ(waybar.status, 0) << waybar.err;
    Json w = Json::parse(waybar.out, nullptr, false);
    ASSERT_TRUE(w.is_object()) << waybar.out;
    EXPECT_EQ(w["text"], s.bar);
    EXPECT_EQ(w["class"], s.waybarClass);
    EXPECT_EQ(w["alt"], s.waybarAlt);
    // The window's reading, as the text line says the status.
    EXPECT_EQ(w["tooltip"], "Beta Audio device is available. " + std::string(s.text).substr(6));
}

INSTANTIATE_TEST_SUITE_P(
    Registers, EveryState,
    testing::Values(
        State{"Idle", 0x00, 0x04, 0x02, "Beta: Idle", "idle", nullptr, 0, 0, 0, "idle", "idle", "Idle"},
        State{"Pcm176k32", 0x01, 0x04, 0x02, "Beta: Playing, PCM, 176.4 kHz, 32 bits", "playing", "pcm", 176400, 0,
              32, "playing", "pcm", "176.4 kHz 32 bit"},
        State{"Pcm44k16", 0x01, 0x00, 0x00, "Beta: Playing, PCM, 44.1 kHz, 16 bits", "playing", "pcm", 44100, 0, 16,
              "playing", "pcm", "44.1 kHz 16 bit"},
        State{"Pcm768k24", 0x01, 0x09, 0x01, "Beta: Playing, PCM, 768 kHz, 24 bits", "playing", "pcm", 768000, 0, 24,
              "playing", "pcm", "768 kHz 24 bit"},
        State{"PcmRateWithNoText", 0x01, 0x3A, 0x00, "Beta: Playing, PCM, unknown rate, 16 bits", "playing", "pcm", 0,
              0, 16, "playing", "pcm", "PCM 16 bit"},
        State{"PcmDepthCode3", 0x01, 0x05, 0x03, "Beta: Playing, PCM, 192 kHz, unknown depth", "playing", "pcm",
              192000, 0, 0, "playing", "pcm", "192 kHz"},
        State{"Dop64", 0x03, 0x00, 0x02, "Beta: Playing, DSD (DoP), DSD64", "playing", "dop", 0, 64, 0, "playing",
              "dop", "DSD64 DoP"},
        State{"Dop512", 0x03, 0x03, 0x00, "Beta: Playing, DSD (DoP), DSD512", "playing", "dop", 0, 512, 0, "playing",
              "dop", "DSD512 DoP"},
        State{"NativeDsd256", 0x03, 0x0A, 0x00, "Beta: Playing, DSD (native), DSD256", "playing", "dsd", 0, 256, 0,
              "playing", "dsd", "DSD256"},
        State{"DsdRateWithNoText", 0x03, 0x05, 0x00, "Beta: Playing, DSD, unknown rate", "playing", nullptr, 0, 0, 0,
              "playing", "playing", "DSD"},
        State{"Muted", 0x05, 0x04, 0x02, "Beta: Mute", "muted", nullptr, 0, 0, 0, "muted", "muted", "Mute"},
        State{"MutedDsd", 0x07, 0x09, 0x00, "Beta: Mute", "muted", nullptr, 0, 0, 0, "muted", "muted", "Mute"}),
    [](const testing::TestParamInfo<State> &info) { return info.param.name; });

TEST_F(StatusProgram, WithoutADeviceSaysSoInEachFormat)
{
    usb.plug(0x1234, 0x5678, "3", 3); // another maker's device is not one
    const Ran text = RunStatus({});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out, "No supported device\n");
    EXPECT_EQ(text.err, "");
    Json o = Parsed(RunStatus({"--json"}).out);
    EXPECT_EQ(o["device"], Json(nullptr));
    EXPECT_EQ(o["state"], Json(nullptr));
    EXPECT_EQ(o["texts"]["presence"], "No USB Audio device");
    EXPECT_EQ(o["registers"], Json(nullptr));
    Json w = Json::parse(RunStatus({"--format=waybar"}).out, nullptr, false);
    EXPECT_EQ(w, Json({{"text", "No device"}, {"tooltip", "No USB Audio device"}, {"class", "absent"}, {"alt", "absent"}}));
}

TEST_F(StatusProgram, OfTwoModelsShowsTheOneTheWindowWould)
{
    // Rows are tried from the second: Beta, Gamma, then Alpha.
    const struct {
        std::uint16_t first, second;
        const char *shown;
    } cases[] = {{QELT_PRODUCT_ID_ALPHA, QELT_PRODUCT_ID_BETA, "Beta"},
                 {QELT_PRODUCT_ID_ALPHA, QELT_PRODUCT_ID_GAMMA, "Gamma"},
                 {QELT_PRODUCT_ID_GAMMA, QELT_PRODUCT_ID_BETA, "Beta"}};
    int address = 2;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        Firmware &a = usb.plug(QELT_VENDOR_ID, c.first, "2", address++);
        Firmware &b = usb.plug(QELT_VENDOR_ID, c.second, "3", address++);
        const Ran run = RunStatus({});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, std::string(c.shown) + ": Idle\n");
        usb.unplug(a);
        usb.unplug(b);
    }
}

TEST_F(StatusProgram, ADeviceItMayNotOpenEndsWithStatus3AndOneLineSayingWhy)
{
    Firmware &beta = PlugBeta("2", 2, 0x01, 0x04, 0x02);
    ASSERT_EQ(chmod(usb.nodeFile(2).c_str(), 0), 0);
    const Ran run = RunStatus({}, {.withoutRootsOverride = true});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "Beta: cannot be read (permission denied)\n");
    EXPECT_EQ(run.err, "qelt-status: USB device 7a51:1002 on bus 1 port 2: permission denied; install the udev rule "
                       "70-qelt-usb-audio.rules\n");
    Json o = Parsed(RunStatus({"--json"}, {.withoutRootsOverride = true}).out);
    EXPECT_EQ(o["state"], Json(nullptr));
    EXPECT_EQ(o["error"]["code"], 5);
    EXPECT_EQ(o["texts"]["presence"], "Beta Audio device is available");
    Json w = Json::parse(RunStatus({"--format", "waybar"}, {.withoutRootsOverride = true}).out, nullptr, false);
    EXPECT_EQ(w, Json({{"text", "Unreadable"},
                       {"tooltip", "Beta Audio device is available. Status unavailable (permission denied)"},
                       {"class", "unreadable"},
                       {"alt", "unreadable"}}));
    EXPECT_TRUE(beta.setups().empty());
}

// Refusals of the node's open that the udev rule cannot mend, and a node whose device went away
// between the listing and the open: each says what it is, not that a request was refused.
TEST_F(StatusProgram, AnOpenRefusedByTheSystemOrOfAVanishedDeviceSaysWhichItIs)
{
    Firmware &beta = PlugBeta("2", 2, 0x01, 0x04, 0x02);
    const struct {
        int error;
        const char *out, *err;
    } cases[] = {
        {EPERM, "Beta: cannot be read (permission denied)\n",
         "qelt-status: USB device 7a51:1002 on bus 1 port 2: not permitted by the system (a container's device rules "
         "or a security module); the udev rule cannot change that\n"},
        {ENODEV, "Beta: cannot be read (the device is gone)\n",
         "qelt-status: Beta: cannot read the device: the device is gone (error 2)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(strerror(c.error));
        const Ran run = RunStatus({}, {.refuseOpens = c.error});
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_TRUE(beta.setups().empty());
}

TEST_F(StatusProgram, ASilentDeviceEndsWithStatus3AndSaysItDoesNotAnswer)
{
    Firmware &beta = PlugBeta("2", 2, 0x01, 0x04, 0x02);
    beta.setBehaviour(qelt::test::Behaviour::Silent);
    const Ran run = RunStatus({});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "Beta: cannot be read (the device does not answer)\n");
    EXPECT_EQ(run.err, "qelt-status: Beta: cannot read the device: the device does not answer (error 121)\n");
    EXPECT_EQ(beta.setups().size(), 1u) << "one timed-out request, not five";
}

// A monitor that holds the device open meanwhile (as it does during a refresh) is not disturbed:
// neither claims an interface, so both may read.
TEST_F(StatusProgram, ReadsWhileAnotherProgramHoldsTheDeviceOpen)
{
    PlugBeta("2", 2, 0x01, 0x04, 0x02);
    libusb_context *context = nullptr;
    ASSERT_EQ(libusb_init(&context), LIBUSB_SUCCESS);
    libusb_device_handle *held = libusb_open_device_with_vid_pid(context, QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA);
    ASSERT_NE(held, nullptr);

    const Ran run = RunStatus({});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Beta: Playing, PCM, 176.4 kHz, 32 bits\n");
    unsigned char flags = 0;
    EXPECT_EQ(libusb_control_transfer(held, 0xC3, 0x91, 0, 0xA6, &flags, 1, 1000), 1);
    EXPECT_EQ(flags, 0x01);

    libusb_close(held);
    libusb_exit(context);
}

struct WatchFormat {
    const char *name;
    std::vector<std::string> args;
    // The line for a reading, in this format: its text line, to compare with.
    std::string (*asText)(const std::string &line);
    bool showsRegisters; // every bit of the four registers, as read
};

void PrintTo(const WatchFormat &f, std::ostream *os)
{
    *os << f.name;
}

class Watching : public StatusProgram, public testing::WithParamInterface<WatchFormat> {
protected:
    // Waits until the device has been read count more times (five requests each).
    void WaitForReads(Firmware &firmware, std::size_t count)
    {
        const std::size_t target = firmware.setups().size() + 5 * count;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (firmware.setups().size() < target && std::chrono::steady_clock::now() < deadline)
            usleep(20000);
        ASSERT_GE(firmware.setups().size(), target) << "the device was not read again";
    }
};

TEST_P(Watching, PrintsOncePerChangeSurvivesAReplugAndEndsOnSigterm)
{
    const WatchFormat &f = GetParam();
    Firmware *beta = &PlugBeta("2", 2, 0x01, 0x04, 0x02);
    Child watch(f.args);
    std::string line;
    ASSERT_TRUE(watch.Line(line)) << watch.Errors();
    EXPECT_EQ(f.asText(line), "Beta: Playing, PCM, 176.4 kHz, 32 bits");

    // Unchanged readings print nothing.
    WaitForReads(*beta, 2);
    EXPECT_EQ(watch.RestOfOutput(), "");
    EXPECT_FALSE(watch.Line(line, std::chrono::milliseconds(0)));

    beta->setRegister(0xA6, 0x05);
    ASSERT_TRUE(watch.Line(line));
    EXPECT_EQ(f.asText(line), "Beta: Mute");
    WaitForReads(*beta, 1);

    usb.unplug(*beta);
    ASSERT_TRUE(watch.Line(line));
    EXPECT_EQ(f.asText(line), "No supported device");

    beta = &PlugBeta("2", 9, 0x03, 0x09, 0x00);
    ASSERT_TRUE(watch.Line(line));
    EXPECT_EQ(f.asText(line), "Beta: Playing, DSD (native), DSD128");
    WaitForReads(*beta, 1);

    watch.Signal(SIGTERM);
    EXPECT_EQ(watch.Wait(), 0);
    EXPECT_EQ(watch.RestOfOutput(), "") << "nothing printed for an unchanged reading";
    EXPECT_EQ(watch.Errors(), "");
}

// Only what the line shows counts: a register it does not show, bits of one it shows but does not
// use, and (for a format that names the model) another model in the same state.
TEST_P(Watching, PrintsANewLineOnlyWhenWhatItShowsChanges)
{
    const WatchFormat &f = GetParam();
    Firmware &beta = PlugBeta("2", 2, 0x01, 0x04, 0x02);
    Child watch(f.args);
    std::string line;
    ASSERT_TRUE(watch.Line(line)) << watch.Errors();
    EXPECT_EQ(f.asText(line), "Beta: Playing, PCM, 176.4 kHz, 32 bits");

    for (auto [reg, value] : {std::pair<std::uint16_t, std::uint8_t>{0xA5, 0x7F}, {0xA4, 0x34}, {0xA7, 0xFE}}) {
        SCOPED_TRACE(testing::Message() << std::hex << "register " << reg << " set to " << int(value));
        beta.setRegister(reg, value);
        WaitForReads(beta, 2);
        if (f.showsRegisters) {
            ASSERT_TRUE(watch.Line(line)) << "no line for a register it shows";
            EXPECT_EQ(f.asText(line), "Beta: Playing, PCM, 176.4 kHz, 32 bits");
        }
        EXPECT_EQ(watch.RestOfOutput(), "");
    }

    // The window's search order finds it in the same look that misses the Beta.
    Plug(QELT_PRODUCT_ID_GAMMA, "3", 3, 0x01, 0x34, 0xFE);
    usb.unplug(beta);
    ASSERT_TRUE(watch.Line(line)) << "no line for another model in the same state";
    EXPECT_EQ(f.asText(line), "Gamma: Playing, PCM, 176.4 kHz, 32 bits");
}

std::string TextLineOf(const std::string &line)
{
    return line;
}

// The Waybar line's tooltip, the window's reading, as the text line: "Beta Audio device is
// available. Mute" is "Beta: Mute".
std::string TextLineOfWaybar(const std::string &line)
{
    Json o = Json::parse(line, nullptr, false);
    const std::string tooltip = o.is_object() ? o.value("tooltip", "") : "not a JSON object: " + line;
    const std::string present = " Audio device is available. ";
    const std::size_t at = tooltip.find(present);
    if (tooltip == "No USB Audio device")
        return "No supported device";
    return at == std::string::npos ? tooltip : tooltip.substr(0, at) + ": " + tooltip.substr(at + present.size());
}

// The JSON of the same reading, turned back into its text line from its fields.
std::string TextLineOfJson(const std::string &line)
{
    Json o = Parsed(line);
    if (o["device"].is_null())
        return "No supported device";
    std::string text = o["device"]["name"].get<std::string>() + ": ";
    if (o["state"] == "muted")
        return text + "Mute";
    if (o["format"] == "pcm")
        return text + "Playing, PCM, " + std::to_string(o["rate_hz"].get<unsigned>() / 1000) + "." +
               std::to_string(o["rate_hz"].get<unsigned>() % 1000 / 100) + " kHz, " +
               std::to_string(o["bits"].get<unsigned>()) + " bits";
    if (o["format"] == "dsd")
        return text + "Playing, DSD (native), DSD" + std::to_string(o["dsd_multiple"].get<unsigned>());
    return text + "?";
}

INSTANTIATE_TEST_SUITE_P(Formats, Watching,
                         testing::Values(WatchFormat{"Text", {"--watch"}, TextLineOf, false},
                                         WatchFormat{"Json", {"--watch", "--json"}, TextLineOfJson, true},
                                         WatchFormat{"Waybar", {"--watch", "--format", "waybar"}, TextLineOfWaybar,
                                                     false}),
                         [](const testing::TestParamInfo<WatchFormat> &info) { return info.param.name; });

// An output that cannot be written ends the program with status 4 and one line saying so, whatever
// it had to say; nothing it printed is lost without a word.
TEST_F(StatusProgram, AnOutputThatCannotBeWrittenEndsWithStatus4AndSaysSo)
{
    PlugBeta("2", 2, 0x01, 0x04, 0x02);
    const struct {
        Start::Output output;
        std::vector<std::string> args;
        const char *error;
    } cases[] = {
        {Start::DevFull, {}, "qelt-status: cannot write to standard output: No space left on device\n"},
        {Start::DevFull, {"--json"}, "qelt-status: cannot write to standard output: No space left on device\n"},
        {Start::DevFull, {"--watch"}, "qelt-status: cannot write to standard output: No space left on device\n"},
        {Start::DevFull, {"--help"}, "qelt-status: cannot write to standard output: No space left on device\n"},
        {Start::Closed, {}, "qelt-status: standard output is closed\n"},
        {Start::Closed, {"--watch", "--format", "waybar"}, "qelt-status: standard output is closed\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.output == Start::Closed ? "closed" : "/dev/full") << " "
                                        << (c.args.empty() ? "" : c.args[0]));
        const Ran run = RunStatus(c.args, {.output = c.output});
        EXPECT_EQ(run.status, 4);
        EXPECT_EQ(run.err, c.error);
    }
}

// A watch whose reader goes away (a status bar restarted) ends with status 4 before it looks at the
// device again, without a word, whether a write would have killed it (SIGPIPE) or failed (SIGPIPE
// ignored, as a status bar's children and a systemd unit have it).
TEST_F(StatusProgram, AWatchEndsWhenItsReaderGoesAwayWithoutWaitingForAChange)
{
    Firmware &beta = PlugBeta("2", 2, 0x01, 0x04, 0x02);
    for (bool ignoreSigpipe : {true, false}) {
        SCOPED_TRACE(ignoreSigpipe ? "SIGPIPE ignored" : "SIGPIPE as it comes");
        Child watch({"--watch"}, {.ignoreSigpipe = ignoreSigpipe});
        std::string line;
        ASSERT_TRUE(watch.Line(line)) << watch.Errors();
        const std::size_t before = beta.setups().size();
        watch.CloseOutput();
        EXPECT_EQ(watch.Wait(), 4);
        EXPECT_EQ(watch.Errors(), "");
        // A look that had begun may finish; none begins after it.
        EXPECT_LE(beta.setups().size(), before + 5) << "it looked at the device again";
    }
}

// SIGTERM while a line is written (to a reader that reads nothing for now) lets the line finish and
// then ends the watch with status 0; a second stop ends it at once, also with 0.
TEST_F(StatusProgram, AStopWhileALineIsWrittenLetsItFinishASecondEndsTheWatchAtOnce)
{
    PlugBeta("2", 2, 0x01, 0x04, 0x02);
    for (int signals : {1, 2}) {
        SCOPED_TRACE(testing::Message() << signals << " signals");
        Child watch({"--watch"}, {.fullPipe = true});
        for (int i = 0; i < 1000 && !watch.InWrite(); ++i)
            usleep(20000);
        ASSERT_TRUE(watch.InWrite()) << watch.Errors();
        // Two of one kind sent at once are one: the second is SIGINT.
        watch.Signal(SIGTERM);
        if (signals == 2)
            watch.Signal(SIGINT);
        if (signals == 1) {
            usleep(200000);
            EXPECT_TRUE(watch.InWrite()) << "the line was not let finish";
        } else {
            EXPECT_TRUE(watch.EndsWithoutBeingRead()) << "the second stop did not end it";
        }
        EXPECT_EQ(watch.Wait(), 0);
        const std::string out = watch.RestOfOutput();
        ASSERT_TRUE(out.size() >= watch.Filled() && out.compare(0, watch.Filled(), std::string(watch.Filled(), '.')) == 0)
            << "what the pipe held is not there";
        EXPECT_EQ(out.substr(watch.Filled()), signals == 1 ? "Beta: Playing, PCM, 176.4 kHz, 32 bits\n" : "");
        EXPECT_EQ(watch.Errors(), "");
    }
}

// A stop during a look that waits on a device that stopped answering ends the watch there, before
// the look is done and its line printed: a look may wait on the device for longer than a user does.
TEST_F(StatusProgram, AStopDuringALookEndsTheWatchThere)
{
    Firmware &beta = PlugBeta("2", 2, 0x01, 0x04, 0x02);
    Child watch({"--watch"});
    std::string line;
    ASSERT_TRUE(watch.Line(line)) << watch.Errors();
    beta.setBehaviour(qelt::test::Behaviour::Silent);
    // Between looks it waits in ppoll(), and writes only after a look; the same other call seen
    // twice, 5 ms apart, is the next look waiting for the device's answer (100 ms).
    bool inLook = false;
    for (int i = 0; i < 2000 && !inLook; ++i) {
        const long call = watch.WaitsIn();
        if (call == SYS_ppoll || call == SYS_write || call < 0) {
            usleep(1000);
            continue;
        }
        usleep(5000);
        inLook = watch.WaitsIn() == call;
    }
    ASSERT_TRUE(inLook) << "never seen waiting for the device";
    watch.Signal(SIGTERM);
    EXPECT_EQ(watch.Wait(), 0);
    EXPECT_EQ(watch.RestOfOutput(), "") << "the look went on to its end";
    EXPECT_EQ(watch.Errors(), "");
}

// The README's example: the pipeline returns once grep has its line, while the stream plays on.
TEST_F(StatusProgram, WatchPipedIntoGrepMinusM1ReturnsOnceGrepHasItsLine)
{
    Firmware &beta = PlugBeta("2", 2, 0x01, 0x04, 0x02);
    Child pipeline({"-c", "\"$0\" --watch | grep -m1 DSD", QELT_STATUS_PROGRAM},
                   {.ignoreSigpipe = true, .program = "/bin/sh"});
    // Its first line went to grep, which let it pass.
    const std::size_t target = beta.setups().size() + 10;
    for (int i = 0; i < 1000 && beta.setups().size() < target; ++i)
        usleep(20000);
    ASSERT_GE(beta.setups().size(), target) << pipeline.Errors();

    beta.setRegister(0xA4, 0x01); // PCM at 48 kHz, which grep lets pass, then DoP 128
    beta.setRegister(0xA6, 0x03);
    std::string line;
    ASSERT_TRUE(pipeline.Line(line)) << pipeline.Errors();
    EXPECT_EQ(line, "Beta: Playing, DSD (DoP), DSD128");
    const std::size_t seen = beta.setups().size();
    EXPECT_EQ(pipeline.Wait(), 0) << "the pipeline did not return";
    EXPECT_EQ(pipeline.Errors(), "");
    EXPECT_LE(beta.setups().size(), seen + 5) << "it looked at the device again";
}

TEST_F(StatusProgram, UsageErrorsNameWhatIsWrongAndEndWithStatus2)
{
    for (const UsageError &c : usageErrors()) {
        SCOPED_TRACE(c.error);
        const Ran run = RunStatus(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.error + "\n" + kStatusUsage + "\n");
    }
    const Ran help = RunStatus({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: qelt-status", 0), 0u) << help.out;
    const Ran version = RunStatus({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "qelt-status 1.2\n");
}

} // namespace

// Listing the tests needs no application; running them does.
class ApplicationEnvironment : public testing::Environment {
public:
    void SetUp() override { Application->Initialize(); }
};

int main(int argc, char **argv)
{
    if (!qelt::test::EnsureUmockdevPreload(argc, argv))
        return 1;
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new ApplicationEnvironment);
    return qelt::test::RunTests();
}
