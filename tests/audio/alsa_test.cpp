// ALSA's view of the device, read from a tree of files laid out as /proc is: which card is the unit
// that was read, its playback stream and who holds it; malformed and truncated files give a clear
// unknown, never a guess.
#include "alsa_view.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;
using qelt::audio::UsbUnit;
using qelt::audio::alsa::ReadAlsa;

using Files = std::map<std::string, std::string>;

// A folder laid out as /proc is, made of the files given, and removed again.
class ProcTree {
public:
    // mkdtemp replaces the X characters in the string it is given, so it needs a writable buffer
    // and a template that ends in them. Each tree gets a folder of its own, and tests running side
    // by side do not meet.
    explicit ProcTree(const Files &files)
    {
        std::string name = (fs::temp_directory_path() / "qelt-proc-XXXXXX").string();
        root_ = mkdtemp(name.data());
        for (const auto &[path, text] : files) {
            // Paths in the map must be relative: joining an absolute one would discard the root
            // and write outside the folder.
            const fs::path file = fs::path(root_) / path;
            fs::create_directories(file.parent_path());
            // The stream is a temporary, closed at the end of the statement, so the text is on
            // disk before the reader opens the file.
            std::ofstream(file) << text;
        }
    }
    ~ProcTree() { fs::remove_all(root_); }
    const std::string &root() const { return root_; }

private:
    std::string root_;
};

// The two units share vendor, product and even device number 2, so the bus number is what tells
// their cards apart. In usbbus they read 001/002 and 002/002.
const UsbUnit kBetaOnBus1 = {0x7a51, 0x1002, "1-2", 1, 2, "0000:00:14.0"};
const UsbUnit kBetaOnBus2 = {0x7a51, 0x1002, "2-1", 2, 2, "0000:00:1a.0"};

const char kHwParams44k[] = "access: RW_INTERLEAVED\nformat: S16_LE\nsubformat: STD\nchannels: 2\n"
                            "rate: 44100 (44100/1)\nperiod_size: 5512\nbuffer_size: 22050\n";
// The owner_pid leads to the file 4242/comm in the same tree, which gives the holder's name.
const char kRunningBy4242[] = "state: RUNNING\nowner_pid   : 4242\ntrigger_time: 5.1\ntstamp      : 0.0\n"
                              "delay       : 4096\navail       : 17954\navail_max   : 17954\n-----\n"
                              "hw_ptr      : 1024\nappl_ptr    : 5120\n";

// A Beta on bus 1, device 2, card 1, its first playback substream as given.
Files Beta(const std::string &hwParams, const std::string &status, const std::string &holder = "aplay\n")
{
    // The card number is in the folder name, card1, while usbid and usbbus say which unit it is.
    // The holder's text ends in a newline that must not appear in the name read.
    return {{"asound/cards", " 1 [Beta           ]: USB-Audio - Beta\n"},
            {"asound/card1/usbid", "7a51:1002\n"},
            {"asound/card1/usbbus", "001/002\n"},
            {"asound/card1/pcm0p/sub0/hw_params", hwParams},
            {"asound/card1/pcm0p/sub0/status", status},
            {"asound/card1/pcm0c/sub0/hw_params", kHwParams44k}, // capture: not what plays
            {"4242/comm", holder}};
}

// A card of -1 means that none was matched, and then the stream is not known either. With a null
// format the name, bits and rates are not compared, but the kind still is.
struct Expect {
    int card;
    bool matched, open, running;
    const char *format; // the format's name; null for a format not read
    TSampleFormat::Kind kind;
    unsigned bits, rateHz, dsdMultiple;
    const char *holder;
    bool server;
};

struct Case {
    const char *name;
    Files files;
    UsbUnit unit;
    Expect expect;
    const char *verdict; // of the path with the device playing PCM at 44.1 kHz, 16 bits
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class AlsaTree : public testing::TestWithParam<Case> {};

// The source "alsa" is expected even where no card matches, since the tree does have an asound
// folder. The device's side is fixed at flags 0x01, rate 0 and depth 0, so each verdict depends on
// the host's files alone.
TEST_P(AlsaTree, ReadsTheUnitsCardAndItsStream)
{
    const Case &c = GetParam();
    const ProcTree tree(c.files);
    THostSide host;
    EXPECT_EQ(ReadAlsa(tree.root(), c.unit, host), c.expect.card);
    EXPECT_EQ(host.sources, std::vector<std::string>{"alsa"});
    EXPECT_EQ(host.matched, c.expect.matched);
    const TDeviceStream &s = host.device;
    EXPECT_EQ(s.known, c.expect.matched);
    EXPECT_EQ(s.open, c.expect.open);
    EXPECT_EQ(s.running, c.expect.running);
    EXPECT_EQ(s.format.kind, c.expect.kind);
    if (c.expect.format != nullptr) {
        EXPECT_EQ(s.format.name, c.expect.format);
        EXPECT_EQ(s.format.bits, c.expect.bits);
        EXPECT_EQ(s.format.rateHz, c.expect.rateHz);
        EXPECT_EQ(s.format.dsdMultiple, c.expect.dsdMultiple);
    }
    EXPECT_EQ(s.holder, c.expect.holder);
    EXPECT_EQ(s.holderIsServer, c.expect.server);

    const TSignalPath path = SignalPathOf(host, MeaningOf(TStatusSnapshot{0x00, 0, 0x01, 0x00}), "Beta");
    EXPECT_STREQ(path.verdict, c.verdict) << path.reason;
}

// The DSD case has 88200 frames of 32 bits, 2822400 bits a second, which is 64 times 44100; the
// device reports PCM meanwhile, hence "DoP lost". A sound server as holder turns a matching format
// into "unknown", while a missing holder does not. If the rate is cut off or too large, the whole
// format counts as unread, even with its name intact; an unfamiliar name such as MU_LAW is kept
// with its rate. Empty files count as an open stream that is not running, because only the word
// "closed" closes it.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlsaTree,
    testing::Values(
        Case{"AStreamAPlayerHolds", Beta(kHwParams44k, kRunningBy4242), kBetaOnBus1,
             {1, true, true, true, "S16_LE", TSampleFormat::Integer, 16, 44100, 0, "aplay", false}, "bit-perfect"},
        Case{"AStreamASoundServerHolds", Beta(kHwParams44k, kRunningBy4242, "pipewire\n"), kBetaOnBus1,
             {1, true, true, true, "S16_LE", TSampleFormat::Integer, 16, 44100, 0, "pipewire", true}, "unknown"},
        Case{"AClosedStream", Beta("closed\n", "closed\n"), kBetaOnBus1,
             {1, true, false, false, nullptr, TSampleFormat::Unknown, 0, 0, 0, "", false}, "unknown"},
        Case{"AStreamSetUpButNotStarted", Beta(kHwParams44k, "state: PREPARED\nowner_pid   : 4242\n"), kBetaOnBus1,
             {1, true, true, false, "S16_LE", TSampleFormat::Integer, 16, 44100, 0, "aplay", false}, "bit-perfect"},
        Case{"NativeDsd",
             Beta("access: MMAP_INTERLEAVED\nformat: DSD_U32_BE\nsubformat: STD\nchannels: 2\nrate: 88200 (88200/1)\n",
                  kRunningBy4242, "mpd\n"),
             kBetaOnBus1, {1, true, true, true, "DSD_U32_BE", TSampleFormat::Dsd, 1, 0, 64, "mpd", false}, "DoP lost"},
        Case{"TheSecondOfTwoCardsOfTheSameModel",
             [] {
                 // Card 1 stays closed and card 3 plays, so choosing the first card with the right
                 // ids would give a closed stream.
                 Files f = Beta("closed\n", "closed\n");
                 f["asound/card3/usbid"] = "7a51:1002\n";
                 f["asound/card3/usbbus"] = "002/002\n";
                 f["asound/card3/pcm0p/sub0/hw_params"] = kHwParams44k;
                 f["asound/card3/pcm0p/sub0/status"] = kRunningBy4242;
                 return f;
             }(),
             kBetaOnBus2, {3, true, true, true, "S16_LE", TSampleFormat::Integer, 16, 44100, 0, "aplay", false},
             "bit-perfect"},
        Case{"AnotherPcmDeviceOfTheCard",
             [] {
                 // The first playback device is closed, so the reader must go on to pcm1p to find
                 // the open stream.
                 Files f = Beta("closed\n", "closed\n");
                 f["asound/card1/pcm1p/sub0/hw_params"] = kHwParams44k;
                 f["asound/card1/pcm1p/sub0/status"] = kRunningBy4242;
                 return f;
             }(),
             kBetaOnBus1, {1, true, true, true, "S16_LE", TSampleFormat::Integer, 16, 44100, 0, "aplay", false},
             "bit-perfect"},
        Case{"NoCardIsTheUnit", Beta(kHwParams44k, kRunningBy4242), kBetaOnBus2,
             {-1, false, false, false, nullptr, TSampleFormat::Unknown, 0, 0, 0, "", false}, "unknown"},
        Case{"NoAlsaCardAtAll", {{"asound/cards", "--- no soundcards ---\n"}}, kBetaOnBus1,
             {-1, false, false, false, nullptr, TSampleFormat::Unknown, 0, 0, 0, "", false}, "unknown"},
        // Malformed and truncated files.
        Case{"ABusNumberThatIsNoNumber",
             [] {
                 Files f = Beta(kHwParams44k, kRunningBy4242);
                 // The ids still match, but without a readable bus number the card is not taken
                 // for the unit.
                 f["asound/card1/usbbus"] = "bus one\n";
                 return f;
             }(),
             kBetaOnBus1, {-1, false, false, false, nullptr, TSampleFormat::Unknown, 0, 0, 0, "", false}, "unknown"},
        Case{"USBIdsCutShort",
             [] {
                 Files f = Beta(kHwParams44k, kRunningBy4242);
                 // Cut to "10", the product is no longer 1002, so the card is passed over although
                 // its bus and device number agree.
                 f["asound/card1/usbid"] = "7a51:10";
                 return f;
             }(),
             kBetaOnBus1, {-1, false, false, false, nullptr, TSampleFormat::Unknown, 0, 0, 0, "", false}, "unknown"},
        Case{"ParametersCutShortBeforeTheRate", Beta("access: RW_INTERLEAVED\nformat: S16_LE\nsubfor", kRunningBy4242),
             kBetaOnBus1, {1, true, true, true, nullptr, TSampleFormat::Unknown, 0, 0, 0, "aplay", false}, "unknown"},
        Case{"ParametersNotSetYet", Beta("no setup\n", kRunningBy4242), kBetaOnBus1,
             {1, true, true, true, nullptr, TSampleFormat::Unknown, 0, 0, 0, "aplay", false}, "unknown"},
        Case{"ARateTooLargeToBeOne", Beta("format: S16_LE\nchannels: 2\nrate: 99999999999999999999\n", kRunningBy4242),
             kBetaOnBus1, {1, true, true, true, nullptr, TSampleFormat::Unknown, 0, 0, 0, "aplay", false}, "unknown"},
        Case{"AFormatOfNoKnownKind", Beta("format: MU_LAW\nchannels: 1\nrate: 8000 (8000/1)\n", kRunningBy4242),
             kBetaOnBus1, {1, true, true, true, "MU_LAW", TSampleFormat::Unknown, 0, 8000, 0, "aplay", false},
             "unknown"},
        Case{"AStatusWithoutItsHolder", Beta(kHwParams44k, "state: RUNNING\n"), kBetaOnBus1,
             {1, true, true, true, "S16_LE", TSampleFormat::Integer, 16, 44100, 0, "", false}, "bit-perfect"},
        Case{"EmptyFiles", Beta("", ""), kBetaOnBus1,
             {1, true, true, false, nullptr, TSampleFormat::Unknown, 0, 0, 0, "", false}, "unknown"}),
    [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

// Unlike a tree that lists no cards, one without asound does not even name "alsa" as a source.
// This plain TEST can share the suite name because the parameterised cases are registered under
// Cases/AlsaTree.
TEST(AlsaTree, WithoutAsoundNoSourceIsSeen)
{
    const ProcTree tree(Files{{"self/comm", "qelt-status\n"}});
    THostSide host;
    EXPECT_EQ(ReadAlsa(tree.root(), kBetaOnBus1, host), -1);
    EXPECT_TRUE(host.sources.empty());
}

TEST(AlsaFormat, NamesAsAlsaWritesThem)
{
    using qelt::audio::alsa::AlsaFormat;
    // For DSD the given rate counts frames of 8, 16 or 32 bits per channel. At 352800, DSD_U8
    // carries 2822400 bits a second, 64 times 44100, and DSD_U32_BE four times that, 256. At 1000
    // it carries 32000, which is no multiple, so the result is 0. DSD reports its multiple and
    // leaves rateHz at 0; an unknown name does keep the rate. S24_3LE and S24_LE differ in
    // storage, three bytes against four, but both have 24 bits.
    const struct {
        const char *name;
        unsigned rate;
        TSampleFormat::Kind kind;
        unsigned bits, rateHz, dsdMultiple;
    } cases[] = {
        {"S16_LE", 44100, TSampleFormat::Integer, 16, 44100, 0},
        {"S24_3LE", 96000, TSampleFormat::Integer, 24, 96000, 0},
        {"S24_LE", 96000, TSampleFormat::Integer, 24, 96000, 0},
        {"S32_LE", 384000, TSampleFormat::Integer, 32, 384000, 0},
        {"U8", 8000, TSampleFormat::Integer, 8, 8000, 0},
        {"FLOAT_LE", 48000, TSampleFormat::Float, 32, 48000, 0},
        {"FLOAT64_LE", 48000, TSampleFormat::Float, 64, 48000, 0},
        {"DSD_U8", 352800, TSampleFormat::Dsd, 1, 0, 64},
        {"DSD_U16_LE", 352800, TSampleFormat::Dsd, 1, 0, 128},
        {"DSD_U32_BE", 352800, TSampleFormat::Dsd, 1, 0, 256},
        {"DSD_U32_BE", 1000, TSampleFormat::Dsd, 1, 0, 0}, // no multiple of 44.1 kHz
        {"S64_LE", 48000, TSampleFormat::Unknown, 0, 48000, 0},
        {"", 48000, TSampleFormat::Unknown, 0, 48000, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const TSampleFormat f = AlsaFormat(c.name, c.rate, 2);
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.bits, c.bits);
        EXPECT_EQ(f.rateHz, c.rateHz);
        EXPECT_EQ(f.dsdMultiple, c.dsdMultiple);
    }
}

} // namespace
