// The status lines: what one connected refresh reads from the device and what the four labels
// then show, from the timer tick down to the simulated firmware.
#include "Unit1.h"

#include "Status.h"
#include "SupportedModels.h"
#include "form_test.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace {

// The one port used in these tests; registers, faults and unplugging are all addressed by it.
const char *const kPort = "1-2";

// What the four labels should hold: captions first, then whether each is enabled. A greyed label
// still has a caption to check, because greying leaves the last text in place.
struct Shown {
    const char *mute, *format, *rate, *bits;
    bool muteOn, formatOn, rateOn, bitsOn;
};

// Starts each test with an Alpha already connected. A test sets registers or faults on the
// simulated bus, lets one timer tick run the refresh, then compares the labels, StatusSnapshot or
// the recorded traffic.
class StatusLines : public qelt::test::FormTest {
protected:
    void SetUp() override
    {
        qelt::test::FormTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so without this
        // check the lines below would still run.
        if (HasFatalFailure())
            return;
        // A tick moves on to the next of the three rows before it looks, so 2 wraps round to
        // Alpha's row and a single tick connects.
        currentRow = 2; // the first tick tries row 0
        bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_ALPHA, kPort);
        Tick();
        ASSERT_TRUE(Device.IsConnected());
    }
    // Runs exactly one refresh with these values on the device. A fault set on a register stays in
    // force through this call, so a test that wants a whole reading has to clear its faults first.
    void Show(BYTE flags, BYTE rate, BYTE depth)
    {
        bus.setRegister(kPort, 0xA4, rate);
        bus.setRegister(kPort, 0xA6, flags);
        bus.setRegister(kPort, 0xA7, depth);
        Tick();
    }
    // Captions are compared with their padding, so "44.1KHz" without its trailing space would
    // fail. Failures are reported at the lines in here, which is why callers that loop over cases
    // add a SCOPED_TRACE.
    void ExpectShown(const Shown &s)
    {
        EXPECT_EQ(String(Form1->lblMute->Caption), s.mute);
        EXPECT_EQ(String(Form1->lblCurrentFormat1->Caption), s.format);
        EXPECT_EQ(String(Form1->lblCurrentFreq1->Caption), s.rate);
        EXPECT_EQ(String(Form1->lblCurrentBit1->Caption), s.bits);
        EXPECT_EQ(bool(Form1->lblMute->Enabled), s.muteOn);
        EXPECT_EQ(bool(Form1->lblCurrentFormat1->Enabled), s.formatOn);
        EXPECT_EQ(bool(Form1->lblCurrentFreq1->Enabled), s.rateOn);
        EXPECT_EQ(bool(Form1->lblCurrentBit1->Enabled), s.bitsOn);
    }
};

// Other tests rely on this order and count: vanishAfter(kPort, 2) and failNextTransfers(kPort, 5)
// both assume one write followed by four reads.
TEST_F(StatusLines, ARefreshOpensWritesTheResetReadsFourRegistersAndCloses)
{
    // SetUp's tick has already left entries in both logs; they are emptied so that the counts
    // below belong to this tick alone.
    transport.clearTransfers();
    recorder.clear();
    Tick();

    struct Expected {
        // 0x43 and 0xC3 differ in the top bit alone, which in a USB request type gives the
        // direction: clear for the write to the device, set for the reads from it.
        BYTE type, request;
        WORD index;
    } expected[] = {{0x43, 0x90, 0x00}, {0xC3, 0x91, 0xA4}, {0xC3, 0x91, 0xA5}, {0xC3, 0x91, 0xA6},
                    {0xC3, 0x91, 0xA7}};
    const auto &transfers = transport.transfers();
    // Fatal, because the loop and the dataOut check index into the list.
    ASSERT_EQ(transfers.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(transfers[i].setup.requestType, expected[i].type);
        EXPECT_EQ(transfers[i].setup.request, expected[i].request);
        EXPECT_EQ(transfers[i].setup.value, 0);
        EXPECT_EQ(transfers[i].setup.index, expected[i].index);
        EXPECT_EQ(transfers[i].setup.length, 1);
    }
    EXPECT_EQ(transfers[0].dataOut, std::vector<std::uint8_t>{0x00});
    ASSERT_EQ(recorder.calls.size(), 5u);
    for (const auto &call : recorder.calls)
        EXPECT_EQ(call.code, 0x2F0003u) << "the polling cycle speaks the kernel-streaming form";
    // One open and one close for five requests: the handle serves the whole refresh and does not
    // outlive the tick.
    EXPECT_EQ(recorder.opened.size(), 1u);
    EXPECT_EQ(recorder.closed, 1);
    EXPECT_EQ(recorder.openHandles(), 0u);
}

// Bit 0 of the flags gates the rest: with it clear, as in 0x06 or 0xFE, the lines grey and keep
// their texts. With it set, bit 2 means mute and wins over bit 1, which picks DSD, so 0x03 is DSD
// but 0x07 is Mute. A mute enables the play state alone and leaves the other texts unwritten,
// whatever the registers hold. Depth 0xFD is taken by its low two bits, 01, and shows 24 bits;
// depth 3 shows an empty text, and so does DSD.
TEST_F(StatusLines, ShowingRules)
{
    // Each case follows a refresh that showed PCM 176.4KHz 32 bits, so "unchanged" is visible.
    const struct {
        BYTE flags, rate, depth;
        Shown shown;
    } cases[] = {
        {0x01, 0x04, 0x02, {"Playing", "PCM", "176.4KHz", "32 bits", true, true, true, true}},
        {0x01, 0x00, 0x00, {"Playing", "PCM", "44.1KHz ", "16 bits", true, true, true, true}},
        {0x01, 0x09, 0x01, {"Playing", "PCM", "768KHz  ", "24 bits", true, true, true, true}},
        {0x01, 0x3A, 0x00, {"Playing", "PCM", "        ", "16 bits", true, true, true, true}},
        {0x01, 0x05, 0x03, {"Playing", "PCM", "192KHz  ", "", true, true, true, true}},
        {0x01, 0x00, 0xFD, {"Playing", "PCM", "44.1KHz ", "24 bits", true, true, true, true}},
        {0x03, 0x09, 0x02, {"Playing", "DSD", "DSD 128 ", "", true, true, true, true}},
        {0x03, 0x00, 0x00, {"Playing", "DSD", "DoP  64 ", "", true, true, true, true}},
        {0x03, 0x0B, 0x00, {"Playing", "DSD", "DSD 512 ", "", true, true, true, true}},
        {0x03, 0x04, 0x00, {"Playing", "DSD", "        ", "", true, true, true, true}},
        {0x05, 0x09, 0x00, {"Mute", "PCM", "176.4KHz", "32 bits", true, false, false, false}},
        {0x07, 0x00, 0x00, {"Mute", "PCM", "176.4KHz", "32 bits", true, false, false, false}},
        {0x00, 0x09, 0x01, {"Playing", "PCM", "176.4KHz", "32 bits", false, false, false, false}},
        {0x06, 0x09, 0x01, {"Playing", "PCM", "176.4KHz", "32 bits", false, false, false, false}},
        {0xFE, 0x00, 0x00, {"Playing", "PCM", "176.4KHz", "32 bits", false, false, false, false}},
    };
    for (const auto &c : cases) {
        // The codes are cast to int because a BYTE would be streamed as a character.
        SCOPED_TRACE(testing::Message() << std::hex << "flags " << int(c.flags) << " rate " << int(c.rate)
                                        << " depth " << int(c.depth));
        // Gives each case the same starting labels; otherwise it would inherit those of the case
        // before it.
        Show(0x01, 0x04, 0x02);
        Show(c.flags, c.rate, c.depth);
        ExpectShown(c.shown);
        EXPECT_EQ(String(Form1->lblDetectDevice->Caption), "Alpha Audio device is available");
    }
}

// For PCM the low bit picks 44.1 or 48 and the bits above it say how often to double: code 9 is 48
// doubled four times, 768KHz, and codes from 10 on have no rate. For DSD bit 3 tells native from
// DoP and the low two bits double 64, so code 10 is DSD 256 and code 2 is DoP 256; codes with bit
// 2 set are blank.
TEST_F(StatusLines, EveryRateAndDepthTextAsShown)
{
    // A code without a rate shows eight spaces, the width to which the rate texts are padded, and
    // not an empty string.
    const char *const blank = "        ";
    const char *const pcm[16] = {"44.1KHz ", "48KHz   ", "88.2KHz ", "96KHz   ", "176.4KHz", "192KHz  ",
                                 "352.8KHz", "384KHz  ", "705.6KHz", "768KHz  ", blank, blank,
                                 blank, blank, blank, blank};
    const char *const dsd[16] = {"DoP  64 ", "DoP 128 ", "DoP 256 ", "DoP 512 ", blank, blank, blank, blank,
                                 "DSD  64 ", "DSD 128 ", "DSD 256 ", "DSD 512 ", blank, blank, blank, blank};
    for (BYTE code = 0; code < 16; ++code) {
        SCOPED_TRACE(int(code));
        Show(0x01, code, 0x00);
        EXPECT_EQ(String(Form1->lblCurrentFreq1->Caption), pcm[code]);
        Show(0x03, code, 0x00);
        EXPECT_EQ(String(Form1->lblCurrentFreq1->Caption), dsd[code]);
    }
    const char *const depths[3] = {"16 bits", "24 bits", "32 bits"};
    for (BYTE code = 0; code < 3; ++code) {
        Show(0x01, 0x00, code);
        EXPECT_EQ(String(Form1->lblCurrentBit1->Caption), depths[code]);
    }
}

// Greying must not stick. A device that comes back muted enables the play state while the other
// three stay grey; one that comes back playing enables all four.
TEST_F(StatusLines, APlayingOrMutedDeviceAfterAGreyedStateEnablesThePlayState)
{
    // Idle greys through a whole reading without flags, Absent through the loss of the device,
    // FailedOpen through a refresh that reads nothing while the device stays plugged in.
    enum class Greyed { Idle, Absent, FailedOpen };
    const struct {
        Greyed greyed;
        BYTE flags;
        Shown shown;
    } cases[] = {
        {Greyed::Idle, 0x05, {"Mute", "PCM", "176.4KHz", "32 bits", true, false, false, false}},
        {Greyed::Absent, 0x05, {"Mute", "PCM", "176.4KHz", "32 bits", true, false, false, false}},
        {Greyed::FailedOpen, 0x05, {"Mute", "PCM", "176.4KHz", "32 bits", true, false, false, false}},
        {Greyed::Idle, 0x01, {"Playing", "PCM", "176.4KHz", "32 bits", true, true, true, true}},
        {Greyed::Absent, 0x01, {"Playing", "PCM", "176.4KHz", "32 bits", true, true, true, true}},
        {Greyed::FailedOpen, 0x01, {"Playing", "PCM", "176.4KHz", "32 bits", true, true, true, true}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "greyed " << int(c.greyed) << " then flags " << int(c.flags));
        Show(0x01, 0x04, 0x02);
        switch (c.greyed) {
        case Greyed::Idle:
            Show(0x00, 0x04, 0x02);
            break;
        case Greyed::Absent:
            bus.unplug(kPort);
            // This tick has to run while the port is empty, or the unplugging and replugging would
            // fall between two ticks and go unnoticed.
            Tick();
            bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_ALPHA, kPort);
            break;
        case Greyed::FailedOpen:
            // Drops the reading that Show just took, so the refused refresh starts from empty
            // flags and not from a leftover 0x01.
            StatusSnapshot = {};
            bus.refuseNextOpens(kPort, 1);
            Tick();
            break;
        }
        // Had the lines not greyed here, the checks at the end could pass without anything being
        // enabled again.
        ASSERT_FALSE(bool(Form1->lblMute->Enabled));
        // Set directly and not through Show, whose single tick may be too few to find a replugged
        // device.
        bus.setRegister(kPort, 0xA4, 0x04);
        bus.setRegister(kPort, 0xA6, c.flags);
        bus.setRegister(kPort, 0xA7, 0x02);
        // Replugged, the device is found again within one round of the three rows.
        for (int tick = 0; tick < 3 && (tick == 0 || !Device.IsConnected()); ++tick)
            Tick();
        // The tick that finds the device also refreshes it, so the labels are already current when
        // the loop ends.
        ASSERT_TRUE(Device.IsConnected());
        ExpectShown(c.shown);
    }
}

// Snapshot and labels part ways here. The rate read stalls, so rateCode keeps 0x04, while the
// depth read succeeds and stores 0x00, which is 16 bits. With one of the four reads missing the
// labels are not rewritten, and the depth line still says 32 bits, greyed.
TEST_F(StatusLines, AFailedReadKeepsTheValueOfTheLastRefreshAndGreysTheLines)
{
    Show(0x01, 0x04, 0x02);
    bus.failRegister(kPort, 0xA4, qelt::driver::UsbStatus::Stall);
    Show(0x01, 0x00, 0x00);
    EXPECT_EQ(StatusSnapshot.rateCode, 0x04);
    EXPECT_EQ(StatusSnapshot.bitDepthCode, 0x00);
    ExpectShown({"Playing", "PCM", "176.4KHz", "32 bits", false, false, false, false});
}

TEST_F(StatusLines, ARefreshThatReadsNotAllFourGreysTheLastReadingUntilOneReadsAgain)
{
    using qelt::driver::UsbStatus;
    const Shown playing = {"Playing", "PCM", "176.4KHz", "32 bits", true, true, true, true};
    const Shown greyed = {"Playing", "PCM", "176.4KHz", "32 bits", false, false, false, false};
    const struct {
        const char *name;
        // A lambda converts to this plain pointer only while it captures nothing; kPort needs no
        // capture because it lives at namespace scope.
        void (*fault)(qelt::simulated::SimulatedBus &);
        Shown shown;
    } cases[] = {
        {"the open is refused", [](auto &b) { b.refuseNextOpens(kPort, 1); }, greyed},
        {"every request fails", [](auto &b) { b.failNextTransfers(kPort, 5, UsbStatus::Failed); }, greyed},
        {"the device is silent", [](auto &b) { b.setSilent(kPort, true); }, greyed},
        {"the four reads stall",
         [](auto &b) {
             for (WORD reg : {0xA4, 0xA5, 0xA6, 0xA7})
                 b.failRegister(kPort, reg, UsbStatus::Stall);
         },
         greyed},
        {"only the rate is read",
         [](auto &b) {
             // 0xA4 is left out, so the new rate can be read but must not reach the label.
             for (WORD reg : {0xA5, 0xA6, 0xA7})
                 b.failRegister(kPort, reg, UsbStatus::Stall);
         },
         greyed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Show(0x01, 0x04, 0x02);
        ExpectShown(playing);
        // 0x09 would show as 768KHz, so a label written from a partial refresh would differ from
        // the 176.4KHz expected.
        bus.setRegister(kPort, 0xA4, 0x09);
        c.fault(bus);
        Tick();
        EXPECT_EQ(String(Form1->lblDetectDevice->Caption), "Alpha Audio device is available");
        ExpectShown(c.shown);

        // Silence and register faults last until taken back. The refused open and the failed
        // transfers are counted instead, and the tick above uses them up: one write and four reads
        // make five.
        bus.setSilent(kPort, false);
        for (WORD reg : {0xA4, 0xA5, 0xA6, 0xA7})
            bus.failRegister(kPort, reg, UsbStatus::Ok);
        Show(0x01, 0x04, 0x02);
        ExpectShown(playing);
    }
}

// Presence comes from finding the device on the bus, not from opening it, so it is still
// announced. No refresh has shown a playing device yet, and the captions are therefore still the
// start texts.
TEST_F(StatusLines, ADeviceThatCannotBeOpenedIsShownWithNothingToShow)
{
    // Enabled by hand so that the tick has something to switch off.
    Form1->lblMute->Enabled = true;
    bus.refuseNextOpens(kPort, 1000);
    // The device claims to be playing, so a Playing caption or flags other than 0 would show that
    // a value got in without an open.
    bus.setRegister(kPort, 0xA6, 0x01);
    StatusSnapshot = {};
    Tick();
    EXPECT_EQ(String(Form1->lblDetectDevice->Caption), "Alpha Audio device is available");
    EXPECT_EQ(StatusSnapshot.statusFlags, 0);
    ExpectShown({"Mute", "PCM", "176.4KHz", "32 bits", false, false, false, false});
    EXPECT_EQ(recorder.openHandles(), 0u);
}

// A refresh cut off halfway leaves a mixed snapshot: the rate 0x09 is new, the depth 0x02 is from
// the refresh before, since 0x00 was never read. The labels must show none of that mixture and
// keep 176.4KHz, greyed.
TEST_F(StatusLines, ADeviceThatVanishesMidRefreshGreysWhatWasShownAndLeavesNoHandle)
{
    Show(0x01, 0x04, 0x02);
    bus.setRegister(kPort, 0xA4, 0x09);
    bus.setRegister(kPort, 0xA7, 0x00);
    bus.vanishAfter(kPort, 2); // the reset write and the rate read get through
    Tick();
    EXPECT_EQ(StatusSnapshot.rateCode, 0x09);
    EXPECT_EQ(StatusSnapshot.bitDepthCode, 0x02);
    ExpectShown({"Playing", "PCM", "176.4KHz", "32 bits", false, false, false, false});
    EXPECT_EQ(recorder.openHandles(), 0u);

    // The next tick looks for the device again, finds the port empty and changes the presence
    // line.
    Tick();
    EXPECT_EQ(String(Form1->lblDetectDevice->Caption), "No USB Audio device");
    EXPECT_FALSE(bool(Form1->lblMute->Enabled));
}

// What a screen reader is told: the presence line and the status, as a person says them, in one
// phrase; what is greyed is not said as current.
TEST_F(StatusLines, TheReadingSaysThePresenceAndTheStatusInOnePhrase)
{
    // Under DSD no depth is spoken, and the rate code decides the wording: 0x01 is DSD over PCM at
    // 128, 0x0A is native at 256, and 0x04 fits neither, so plain DSD is said. Mute and Idle stand
    // alone because the other lines are grey then.
    const struct {
        BYTE flags, rate, depth;
        const char *status;
    } cases[] = {
        {0x01, 0x04, 0x02, "Playing, PCM, 176.4 kilohertz, 32 bits"},
        {0x01, 0x01, 0x00, "Playing, PCM, 48 kilohertz, 16 bits"},
        {0x01, 0x3A, 0x01, "Playing, PCM, unknown rate, 24 bits"},
        {0x01, 0x05, 0x03, "Playing, PCM, 192 kilohertz, unknown depth"},
        {0x03, 0x01, 0x00, "Playing, DSD over PCM, DSD128"},
        {0x03, 0x0A, 0x02, "Playing, native DSD, DSD256"},
        {0x03, 0x04, 0x00, "Playing, DSD, unknown rate"},
        {0x05, 0x04, 0x02, "Mute"},
        {0x07, 0x0A, 0x02, "Mute"},
        {0x00, 0x04, 0x02, "Idle"},
        {0xFE, 0x04, 0x02, "Idle"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        Show(c.flags, c.rate, c.depth);
        EXPECT_EQ(String(Form1->Reading), std::string("Alpha Audio device is available. ") + c.status);
    }

    // The last case was idle, yet the phrase must not repeat it when nothing could be read. One
    // good refresh brings the status back; unplugging drops that part of the phrase altogether.
    bus.setSilent(kPort, true);
    Tick();
    EXPECT_EQ(String(Form1->Reading), "Alpha Audio device is available. Status unavailable");
    bus.setSilent(kPort, false);
    Show(0x05, 0x00, 0x00);
    EXPECT_EQ(String(Form1->Reading), "Alpha Audio device is available. Mute");
    bus.unplug(kPort);
    Tick();
    EXPECT_EQ(String(Form1->Reading), "No USB Audio device");
}

// The window and qelt-status, over one device, take the same look the same way: each look of a
// stream, and of no stream, with every subset of the four reads failing. A look that read all four
// is shown as current by both; any other is "Status unavailable" to both, the window greying what
// it showed before.
TEST_F(StatusLines, TheWindowAndQeltStatusAgreeOnEveryLook)
{
    using Json = nlohmann::json;
    // The idle and muted looks expect 48KHz and 24 bits although their registers hold 0x04 and
    // 0x02: those texts come from the refresh that precedes each look.
    const struct {
        const char *name;
        BYTE flags, rate, depth;
        Shown shown;
        const char *eye, *ear; // the status as qelt-status writes it and as the window says it
        const char *state, *waybarAlt;
    } looks[] = {
        {"idle", 0x00, 0x04, 0x02, {"Playing", "PCM", "48KHz   ", "24 bits", false, false, false, false}, "Idle",
         "Idle", "idle", "idle"},
        {"muted", 0x05, 0x04, 0x02, {"Mute", "PCM", "48KHz   ", "24 bits", true, false, false, false}, "Mute", "Mute",
         "muted", "muted"},
        {"PCM", 0x01, 0x04, 0x02, {"Playing", "PCM", "176.4KHz", "32 bits", true, true, true, true},
         "Playing, PCM, 176.4 kHz, 32 bits", "Playing, PCM, 176.4 kilohertz, 32 bits", "playing", "pcm"},
        {"DSD", 0x03, 0x0A, 0x00, {"Playing", "DSD", "DSD 256 ", "", true, true, true, true},
         "Playing, DSD (native), DSD256", "Playing, native DSD, DSD256", "playing", "dsd"},
    };
    const WORD registers[4] = {0xA4, 0xA5, 0xA6, 0xA7};
    const char *const presence = "Alpha Audio device is available";
    TStatusPoller qeltStatus;
    for (const auto &look : looks) {
        // Bit i stands for registers[i], and a set bit lets that read through. With read at 5,
        // 0xA4 and 0xA6 are read while 0xA5 and 0xA7 stall, so the look counts as unreadable.
        for (unsigned read = 0; read <= kAllStatusRegisters; ++read) {
            SCOPED_TRACE(testing::Message() << look.name << ", reads that got through: " << read);
            Show(0x01, 0x01, 0x01); // 48KHz, 24 bits: what a greyed line keeps
            bus.setRegister(kPort, 0xA4, look.rate);
            bus.setRegister(kPort, 0xA6, look.flags);
            bus.setRegister(kPort, 0xA7, look.depth);
            for (int i = 0; i < 4; ++i)
                if (!(read & (1u << i)))
                    bus.failRegister(kPort, registers[i], qelt::driver::UsbStatus::Stall);

            const bool whole = read == kAllStatusRegisters;
            Tick();
            ExpectShown(whole ? look.shown : Shown{"Playing", "PCM", "48KHz   ", "24 bits", false, false, false, false});
            EXPECT_EQ(String(Form1->Reading),
                      std::string(presence) + ". " + (whole ? look.ear : "Status unavailable"));

            // Taken while the stalls set for the tick are still in force, so both readers meet the
            // device in the same condition.
            const TReading reading = qeltStatus.Look();
            EXPECT_EQ(reading.kind, whole ? TReading::Read : TReading::Unreadable);
            const char *const reason = "the device or its driver refused a request";
            EXPECT_EQ(TextLine(reading), std::string("Alpha: ") + (whole ? look.eye : std::string("cannot be read (") + reason + ")"));
            const Json json = Json::parse(JsonLine(reading));
            Json texts = {{"presence", presence}};
            TLabel *const labels[4] = {Form1->lblMute, Form1->lblCurrentFormat1, Form1->lblCurrentFreq1,
                                       Form1->lblCurrentBit1};
            const char *const keys[4] = {"play_state", "format", "rate", "bit_depth"};
            // The expected texts come from the window itself: an enabled label gives its caption,
            // padding included, a greyed one gives null. A muted look gives Mute and three nulls;
            // DSD gives an empty bit_depth and not null, as that label is enabled without a text.
            for (int i = 0; i < 4; ++i)
                texts[keys[i]] = labels[i]->Enabled ? Json(std::string(String(labels[i]->Caption))) : Json(nullptr);
            EXPECT_EQ(json["texts"], texts) << "what the window shows as current";
            // Idle and unreadable looks both have null for the four label texts; the state tells
            // them apart, "idle" against null.
            EXPECT_EQ(json["state"], whole ? Json(look.state) : Json(nullptr));
            const Json waybar = Json::parse(WaybarLine(reading));
            EXPECT_EQ(waybar["class"], whole ? look.state : "unreadable");
            EXPECT_EQ(waybar["alt"], whole ? look.waybarAlt : "unreadable");
            EXPECT_EQ(waybar["tooltip"], std::string(presence) + ". " +
                                             (whole ? look.eye : std::string("Status unavailable (") + reason + ")"));

            // Left in place, the stalls would spoil the next Show, which needs a whole refresh to
            // lay down the 48KHz baseline.
            for (WORD reg : registers)
                bus.failRegister(kPort, reg, qelt::driver::UsbStatus::Ok);
        }
    }
}

} // namespace
