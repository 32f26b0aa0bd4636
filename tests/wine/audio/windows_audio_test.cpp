// The Windows side of the audio path under Wine: wave formats as sample formats, which endpoint is
// the unit, the unit's USB device instance as SetupAPI gives it for the test driver's child, and the
// render endpoints as Wine's own audio device API lists them. Wine's endpoints (when its audio
// driver finds a sound server) have no USB device behind them, so none is the unit here; which
// endpoint is, on Windows, is decided by IsUnit on the ancestry the device topology gives.
#include "SupportedModels.h"
#include "test_driver.h"
#include "wire.h"
#include "windows_audio.h"

#include <gtest/gtest.h>

#include <mmreg.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using qelt::audio::windows::Endpoint;
using qelt::audio::windows::FormatOf;

std::vector<BYTE> Wave(WORD tag, WORD channels, DWORD rate, WORD bits, WORD cbSize = 0)
{
    std::vector<BYTE> bytes(sizeof(WAVEFORMATEX) + cbSize);
    auto *f = reinterpret_cast<WAVEFORMATEX *>(bytes.data());
    f->wFormatTag = tag;
    f->nChannels = channels;
    f->nSamplesPerSec = rate;
    f->wBitsPerSample = bits;
    f->nBlockAlign = WORD(channels * bits / 8);
    f->nAvgBytesPerSec = rate * f->nBlockAlign;
    f->cbSize = cbSize;
    return bytes;
}

std::vector<BYTE> Extensible(WORD subtype, DWORD rate, WORD container, WORD valid)
{
    std::vector<BYTE> bytes = Wave(WAVE_FORMAT_EXTENSIBLE, 2, rate, container, 22);
    auto *f = reinterpret_cast<WAVEFORMATEXTENSIBLE *>(bytes.data());
    f->Samples.wValidBitsPerSample = valid;
    f->dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    f->SubFormat = {subtype, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    return bytes;
}

TEST(WindowsAudio, WaveFormatsAsSampleFormats)
{
    const struct {
        const char *what;
        std::vector<BYTE> bytes;
        std::size_t cut; // bytes left off the end
        TSampleFormat::Kind kind;
        unsigned bits, rateHz;
    } cases[] = {
        {"16-bit PCM", Wave(WAVE_FORMAT_PCM, 2, 44100, 16), 0, TSampleFormat::Integer, 16, 44100},
        {"float", Wave(WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32), 0, TSampleFormat::Float, 32, 48000},
        {"24 bits in 32", Extensible(WAVE_FORMAT_PCM, 96000, 32, 24), 0, TSampleFormat::Integer, 24, 96000},
        {"extensible float", Extensible(WAVE_FORMAT_IEEE_FLOAT, 48000, 32, 32), 0, TSampleFormat::Float, 32, 48000},
        {"extensible of another subtype", Extensible(0x0092, 48000, 16, 16), 0, TSampleFormat::Unknown, 0, 48000},
        {"extensible cut short", Extensible(WAVE_FORMAT_PCM, 48000, 32, 24), 4, TSampleFormat::Unknown, 0, 0},
        {"a header cut short", Wave(WAVE_FORMAT_PCM, 2, 44100, 16), 2, TSampleFormat::Unknown, 0, 0},
        {"another tag", Wave(0x0055, 2, 44100, 0), 0, TSampleFormat::Unknown, 0, 44100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const TSampleFormat f =
            FormatOf(reinterpret_cast<const WAVEFORMATEX *>(c.bytes.data()), c.bytes.size() - c.cut);
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.bits, c.bits);
        EXPECT_EQ(f.rateHz, c.rateHz);
    }
    EXPECT_EQ(FormatOf(nullptr, 0).kind, TSampleFormat::Unknown);
}

TEST(WindowsAudio, AnEndpointIsTheUnitWhenItsAdapterIsOrHangsFromIt)
{
    const std::string unit = "USB\\VID_7A51&PID_1002\\5&1A2B3C&0&2";
    const struct {
        const char *what;
        std::vector<std::string> ancestry;
        bool is;
    } cases[] = {
        {"the adapter on the unit's audio function",
         {"USB\\VID_7A51&PID_1002&MI_00\\6&2B0E&0&0000", unit, "USB\\ROOT_HUB30\\4&1C2&0&0", "HTREE\\ROOT\\0"}, true},
        {"the unit itself, in other case", {"usb\\vid_7a51&pid_1002\\5&1a2b3c&0&2"}, true},
        {"another unit of the model", {"USB\\VID_7A51&PID_1002&MI_00\\6&9&0&0000", "USB\\VID_7A51&PID_1002\\5&1A2B3C&0&3"},
         false},
        {"a prefix of the unit's instance", {"USB\\VID_7A51&PID_1002\\5&1A2B3C&0&"}, false},
        {"no topology", {}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qelt::audio::windows::IsUnit(Endpoint{"Speakers", c.ancestry, {}}, unit), c.is) << c.what;
}

class WithTheTestDriver : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(driver.available()) << "the test driver's control device: error " << driver.openError();
        ASSERT_EQ(driver.reset(), DWORD(ERROR_SUCCESS));
    }
    void TearDown() override { driver.reset(); }
    qelt::test::TestDriver driver;
};

TEST_F(WithTheTestDriver, TheUnitsDeviceInstanceIsTheOneWhosePathHoldsTheFragment)
{
    ASSERT_EQ(driver.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_ALPHA, "au1"), DWORD(ERROR_SUCCESS));
    ASSERT_EQ(driver.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "au2"), DWORD(ERROR_SUCCESS));
    std::string instance;
    ASSERT_TRUE(qelt::audio::windows::UnitInstance(kBetaFragment, instance));
    EXPECT_TRUE(CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, instance.c_str(), -1, "USB\\VID_7A51&PID_1002\\au2",
                               -1) == CSTR_EQUAL)
        << instance;
    EXPECT_FALSE(qelt::audio::windows::UnitInstance(kGammaFragment, instance));
}

// Wine's audio device API lists the sink the test's PipeWire daemon serves (with-pipewire.sh) with
// its shared-mode format; none of its endpoints is the unit, as no USB audio device is behind them.
TEST_F(WithTheTestDriver, WinesEndpointsAreListedAndNoneIsTheUnit)
{
    ASSERT_EQ(driver.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "au3"), DWORD(ERROR_SUCCESS));
    std::vector<Endpoint> endpoints;
    ASSERT_TRUE(qelt::audio::windows::RenderEndpoints(endpoints));
    const auto sink = std::find_if(endpoints.begin(), endpoints.end(),
                                   [](const Endpoint &e) { return e.name == "Qelt test sink"; });
    ASSERT_NE(sink, endpoints.end()) << endpoints.size() << " endpoints, none of them the test's sink";
    EXPECT_EQ(sink->shared.rateHz, 48000u);
    EXPECT_EQ(sink->shared.channels, 2u);
    EXPECT_NE(sink->shared.kind, TSampleFormat::Unknown);
    for (const Endpoint &e : endpoints)
        EXPECT_TRUE(e.ancestry.empty()) << e.name;
    THostSide host;
    qelt::audio::windows::ReadWindowsAudio(kBetaFragment, host);
    EXPECT_EQ(host.sources, std::vector<std::string>{"windows"});
    EXPECT_FALSE(host.matched);
    EXPECT_EQ(SignalPathOf(host, MeaningOf(TStatusSnapshot{0x01, 0, 0x01, 0x00}), "Beta").reason,
              "unknown, none of this computer's audio devices is the Beta that was read");
}

} // namespace
