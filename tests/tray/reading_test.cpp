// What the indicator shows for each reading, and when it tells one: without a window system.
#include "TrayIcons.h"
#include "TrayReading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

// The hint test below expects this entry's name in its text, so the order of the device table
// matters here.
const TSupportedDevice &Beta = SupportedDevices[1];

struct TStateCase {
    const char *what;
    const TSupportedDevice *device;
    // When false, status is not used and a null snapshot is passed instead.
    bool read;
    TStatusSnapshot status;
    TTrayState state;
};

TEST(TrayReading, EachReadingHasTheStateItsLinesShow)
{
    // The third byte decides between the states of a device that was read. With bit 0 clear it is
    // idle whatever else is set (0x06); with bit 2 set as well it is muted, before the format
    // counts (0x05, 0x07); otherwise bit 1 separates DSD (0x03) from PCM (0x01). Rates without a
    // name must not change the state.
    const TStateCase cases[] = {
        {"no device", nullptr, false, {}, TTrayState::NoDevice},
        {"found, not read", &Beta, false, {}, TTrayState::Unreadable},
        {"nothing plays", &Beta, true, {0x04, 0, 0x00, 0x02}, TTrayState::Idle},
        {"an even flag byte plays nothing", &Beta, true, {0x04, 0, 0x06, 0x02}, TTrayState::Idle},
        {"muted", &Beta, true, {0x04, 0, 0x05, 0x02}, TTrayState::Muted},
        {"muted DSD", &Beta, true, {0x09, 0, 0x07, 0x00}, TTrayState::Muted},
        {"PCM", &Beta, true, {0x04, 0, 0x01, 0x02}, TTrayState::PlayingPcm},
        {"PCM at a rate without a name", &Beta, true, {0x0C, 0, 0x01, 0x03}, TTrayState::PlayingPcm},
        {"DoP", &Beta, true, {0x01, 0, 0x03, 0x00}, TTrayState::PlayingDsd},
        {"native DSD", &Beta, true, {0x0A, 0, 0x03, 0x00}, TTrayState::PlayingDsd},
        {"DSD at a rate without a name", &Beta, true, {0x05, 0, 0x03, 0x00}, TTrayState::PlayingDsd},
    };
    for (const TStateCase &c : cases)
        EXPECT_EQ(TrayStateOf(c.device, c.read ? &c.status : nullptr), c.state) << c.what;
}

TEST(TrayReading, TheHintIsTheReadingThenTheKnownPathOnALineOfItsOwn)
{
    const TStatusSnapshot pcm = {0x04, 0, 0x01, 0x02};
    const std::string reading = ReadingPhrase(&Beta, &pcm, TPhraseFor::Eye);
    // The full text is pinned once here; the checks below build on reading, so they fail only over
    // the path's line.
    EXPECT_EQ(TrayHint(reading, nullptr), "Beta Audio device is available. Playing, PCM, 176.4 kHz, 32 bits");
    const TSignalPath nothingPlays;
    EXPECT_EQ(TrayHint(reading, &nothingPlays), reading);
    // This path has a text, yet its verdict keeps it out of the hint, just as a null or a default
    // path adds no line.
    const TSignalPath unknown{kVerdictUnknown, "unknown, no sound system of this computer could be read"};
    EXPECT_EQ(TrayHint(reading, &unknown), reading);
    const TSignalPath resampled{kVerdictResampled, "from Firefox, 44.1 kHz, 16 bits: resampled to 48 kHz by PipeWire"};
    EXPECT_EQ(TrayHint(reading, &resampled),
              reading + "\nfrom Firefox, 44.1 kHz, 16 bits: resampled to 48 kHz by PipeWire");
}

// Refreshes as the polling makes them: the reading each time and when, and whether it is told.
struct TRefresh {
    const char *reading;
    // In milliseconds, as the cases take 1000 for a second; the times within a case must not go
    // back.
    long long at;
    bool told;
};

TEST(TrayReading, ANoticeForEachChangeAtMostOneASecond)
{
    struct TCase {
        const char *what;
        std::vector<TRefresh> refreshes;
    };
    // The second runs from the last notice told, not from the last change. In the waiting case B
    // is told at 300, so C is held at 600 and 900 and told at 1300. A return to B within the
    // second matches what was told last, so it stays quiet even at 1200. The first change needs no
    // wait: B is told 10 ms after the start.
    const TCase cases[] = {
        {"the reading notices begin with is no change", {{"A", 0, false}, {"A", 1000, false}, {"A", 2000, false}}},
        {"each change once", {{"A", 0, false}, {"B", 1000, true}, {"B", 2000, false}, {"C", 3000, true}}},
        {"a change within the second waits for its end",
         {{"A", 0, false}, {"B", 300, true}, {"C", 600, false}, {"C", 900, false}, {"C", 1300, true}, {"C", 2300, false}}},
        {"of several within the second only the last is told",
         {{"A", 0, false}, {"B", 100, true}, {"C", 400, false}, {"D", 700, false}, {"E", 1000, false}, {"E", 1100, true}}},
        {"back to the reading told within the second: nothing",
         {{"A", 0, false}, {"B", 100, true}, {"C", 400, false}, {"B", 700, false}, {"B", 1200, false}}},
        {"a second exactly after is soon enough", {{"A", 0, false}, {"B", 10, true}, {"C", 1010, true}}},
    };
    for (const TCase &c : cases) {
        // The rule keeps state between calls, so each case starts a new one and feeds it the
        // refreshes in order. The first reading goes to Begin and then to Due as well, which must
        // not tell it.
        TNoticeRule rule;
        rule.Begin(c.refreshes.front().reading);
        for (const TRefresh &r : c.refreshes)
            EXPECT_EQ(rule.Due(r.reading, r.at), r.told) << c.what << ": " << r.reading << " at " << r.at;
    }
}

// The share of pixels two icons differ in, by the given measure of a pixel.
template <class F> double Apart(const std::vector<std::uint32_t> &a, const std::vector<std::uint32_t> &b, F measure)
{
    double differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        differ += std::abs(measure(a[i]) - measure(b[i]));
    // The result is the mean absolute difference: a quarter of the pixels differing by 0.4 gives
    // 0.1. Both icons must have the same number of pixels, since b is indexed by the length of a.
    return differ / double(a.size());
}

// What the eye takes from a pixel without colour: its lightness over a mid-grey tray, 0 to 1.
double Lightness(std::uint32_t argb)
{
    const double a = (argb >> 24) / 255.0;
    const double y = (0.2126 * (argb >> 16 & 0xFF) + 0.7152 * (argb >> 8 & 0xFF) + 0.0722 * (argb & 0xFF)) / 255.0;
    // Blends the pixel over grey 0.5 by its alpha, taking the colour as not premultiplied. The
    // three weights add up to 1, so opaque white gives 1, opaque black 0 and a clear pixel 0.5
    // whatever its colour bits.
    return a * y + (1 - a) * 0.5;
}

double Opacity(std::uint32_t argb)
{
    // Alpha alone: 128 gives 0.502 and counts as more than half in the bounds check below, 127
    // gives 0.498 and does not.
    return (argb >> 24) / 255.0;
}

TEST(TrayIcons, EveryStateIsToldApartWithoutColourAtEverySize)
{
    for (int size : kTrayIconSizes) {
        std::vector<std::vector<std::uint32_t>> icons;
        for (int state = 0; state < kTrayStateCount; ++state) {
            icons.push_back(DrawTrayIcon(TTrayState(state), size));
            // An ASSERT rather than an EXPECT, because Apart would read past the end of an icon
            // that came out too small.
            ASSERT_EQ(icons.back().size(), std::size_t(size * size));
        }
        // Starting b after a compares each pair once. Going from clear to opaque white or black
        // changes a pixel by 0.5, so the limit of 0.05 asks for more than a tenth of the pixels to
        // do so: 26 of the 256 in a 16-pixel icon.
        for (int a = 0; a < kTrayStateCount; ++a)
            for (int b = a + 1; b < kTrayStateCount; ++b)
                // A tenth of the icon lighter or darker: a shape, not a shade.
                EXPECT_GT(Apart(icons[a], icons[b], Lightness), 0.1 * 0.5)
                    << "states " << a << " and " << b << " at " << size << " px";
    }
}

TEST(TrayIcons, ShapesFillTheSquareAndLeaveItsCornersClear)
{
    for (int size : kTrayIconSizes)
        for (int state = 0; state < kTrayStateCount; ++state) {
            const std::vector<std::uint32_t> icon = DrawTrayIcon(TTrayState(state), size);
            // The top left pixel has to be fully clear, not just faint.
            EXPECT_EQ(icon[0] >> 24, 0u) << state << " at " << size;
            // Reaches within a pixel of each side, so that no state looks smaller than another.
            int left = size, right = -1, top = size, bottom = -1;
            // Finds the box around the pixels more than half opaque, so faint smoothed edges don't
            // count as reaching a side. The start values lie outside the icon: if nothing is
            // drawn, left stays at size and right at -1, and the checks fail.
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    if (Opacity(icon[std::size_t(y * size + x)]) > 0.5) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                    }
            EXPECT_LE(left, 1) << state << " at " << size;
            // The last column is size - 1, so one empty column is allowed: at 16 pixels the shape
            // must reach column 14.
            EXPECT_GE(right, size - 2) << state << " at " << size;
            // The top has more room than the other sides, a tenth of the size in whole pixels but
            // at least one: row 1 at 16 pixels, row 4 at 48.
            EXPECT_LE(top, std::max(1, size / 10)) << state << " at " << size;
            EXPECT_GE(bottom, size - 2) << state << " at " << size;
        }
}

} // namespace
