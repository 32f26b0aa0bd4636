/*
 * Checks the main window from the outside: its designed geometry, what it says before and after a
 * timer tick, and the pixels it paints. Devices are plugged into a simulated bus, and ticks are
 * run by hand, so a test decides how many searches have taken place before it reads the labels.
 * The search position, currentRow, and Device are globals that carry over from one tick to the
 * next, so a loop over several models has to put them back. The painting tests compare a snapshot
 * of the client area with the picture loaded separately from the same resource.
 */
#include "Unit1.h"

#include "SupportedModels.h"
#include "form_test.h"
#include "seen.h"

#include <vcl/Resources.h>
#include <vcl/Testing.h>

#include <gtest/gtest.h>

USERESOURCES(app_test);

namespace {

using qelt::test::Snapshot;
using qelt::test::TSnapshot;

class Window : public qelt::test::FormTest {
protected:
    void Plug(std::uint16_t product) { bus.plug(QELT_VENDOR_ID, product, "1-2"); }
    // The order matches the texts arrays in the tests, which are walked with the same index. The
    // index must be 0 to 3; it is not checked.
    TLabel *StatusLabels(int i) const
    {
        TLabel *labels[] = {Form1->lblMute, Form1->lblCurrentFormat1, Form1->lblCurrentFreq1, Form1->lblCurrentBit1};
        return labels[i];
    }
};

TEST_F(Window, IsLaidOutAsDesigned)
{
    EXPECT_EQ(String(Form1->Caption), "Qelt USB Audio Infomation V1.2");
    EXPECT_EQ(Form1->Left, 762);
    EXPECT_EQ(Form1->Top, 167);
    EXPECT_EQ(Form1->Width, 424);
    EXPECT_EQ(Form1->Height, 151);
    EXPECT_EQ(Form1->Color, clBtnFace);
    const TBorderIcons icons = Form1->BorderIcons;
    EXPECT_TRUE(icons.Contains(biSystemMenu));
    EXPECT_TRUE(icons.Contains(biMinimize));
    EXPECT_FALSE(icons.Contains(biMaximize));
    EXPECT_EQ(String(Form1->Font->Name), "MS Sans Serif");
    EXPECT_EQ(Form1->Font->Height, -11);

    const struct {
        TLabel *label;
        int left, top;
        const char *font;
        // In the VCL a negative font height measures the characters without the internal leading,
        // so -16 and 16 would give different sizes.
        int height;
        TColor color;
        const char *hint; // what the line is, for assistive technology
    } labels[] = {
        {Form1->lblDetectDevice, 24, 8, "Segoe UI", -21, clBlue, "Device"},
        {Form1->lblMute, 24, 48, "MS Sans Serif", -16, clWindowText, "Play state"},
        {Form1->lblCurrentFormat1, 149, 48, "MS Sans Serif", -16, clWindowText, "Stream format"},
        {Form1->lblCurrentFreq1, 24, 72, "MS Sans Serif", -16, clWindowText, "Sample rate"},
        {Form1->lblCurrentBit1, 149, 72, "MS Sans Serif", -16, clWindowText, "Bit depth"},
    };
    for (const auto &expected : labels) {
        SCOPED_TRACE(String(expected.label->Name));
        EXPECT_EQ(expected.label->Left, expected.left);
        EXPECT_EQ(expected.label->Top, expected.top);
        EXPECT_EQ(String(expected.label->Font->Name), expected.font);
        EXPECT_EQ(expected.label->Font->Height, expected.height);
        EXPECT_EQ(expected.label->Font->Color, expected.color);
        EXPECT_EQ(String(expected.label->Hint), expected.hint);
    }
    // Status labels fit their texts and do not run into the column to their right.
    EXPECT_LT(Form1->lblMute->Left + Form1->lblMute->Width, Form1->lblCurrentFormat1->Left);
    EXPECT_LT(Form1->lblCurrentFreq1->Left + Form1->lblCurrentFreq1->Width, Form1->lblCurrentBit1->Left);

    EXPECT_EQ(Form1->Image1->Left, 264);
    EXPECT_EQ(Form1->Image1->Top, 40);
    EXPECT_EQ(Form1->Image1->Width, 129);
    EXPECT_EQ(Form1->Image1->Height, 65);
    EXPECT_EQ(String(Form1->Image1->Hint), "Qelt logo");
    // The button lies across the presence line, which starts at 24, 8, so it has to stay hidden
    // for that text to be readable.
    EXPECT_EQ(Form1->btnUpdateStatus->Left, 120);
    EXPECT_EQ(Form1->btnUpdateStatus->Top, 0);
    EXPECT_EQ(Form1->btnUpdateStatus->Width, 75);
    EXPECT_EQ(Form1->btnUpdateStatus->Height, 25);
    EXPECT_EQ(String(Form1->btnUpdateStatus->Caption), "Update");
    EXPECT_FALSE(Form1->btnUpdateStatus->Visible);
}

// No tick is run, so this is the state before the first search. The start captions look like a
// real status and are enabled, but the spoken reading does not pass them off as one. The timer
// must have just started: up to 100 ms of its 1000 may be gone.
TEST_F(Window, ShowsItsStartTextsDuringTheFirstSecond)
{
    EXPECT_EQ(Presence(), "");
    const char *texts[] = {"Mute", "PCM", "176.4KHz", "32 bits"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(String(StatusLabels(i)->Caption), texts[i]);
        EXPECT_TRUE(StatusLabels(i)->Enabled);
    }
    EXPECT_EQ(String(Form1->Reading), "Looking for a USB Audio device") << "no device said the start texts";
    EXPECT_TRUE(Form1->Timer1->Enabled);
    EXPECT_EQ(Form1->Timer1->Interval, 1000u);
    EXPECT_GT(Form1->Timer1->RemainingTime(), 900);
    EXPECT_LE(Form1->Timer1->RemainingTime(), 1000);
}

// One fruitless tick greys the start texts without changing them, and the presence line takes the
// normal text colour, as blue is kept for a found device.
TEST_F(Window, WithoutADeviceSaysSoAndGreysTheStatusLabels)
{
    Tick();
    EXPECT_EQ(Presence(), "No USB Audio device");
    EXPECT_EQ(String(Form1->Reading), "No USB Audio device");
    EXPECT_EQ(Form1->lblDetectDevice->Font->Color, clWindowText);
    const char *texts[] = {"Mute", "PCM", "176.4KHz", "32 bits"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(String(StatusLabels(i)->Caption), texts[i]);
        EXPECT_FALSE(StatusLabels(i)->Enabled);
    }
}

TEST_F(Window, NamesTheFoundModelInBlue)
{
    const struct {
        std::uint16_t product;
        int ticks; // rows 1, 2, 0 are tried in turn
        const char *text;
    } models[] = {
        {QELT_PRODUCT_ID_BETA, 1, "Beta Audio device is available"},
        {QELT_PRODUCT_ID_GAMMA, 2, "Gamma Audio device is available"},
        {QELT_PRODUCT_ID_ALPHA, 3, "Alpha Audio device is available"},
    };
    for (const auto &model : models) {
        SCOPED_TRACE(model.text);
        Device.RefreshPresence();
        // The search resumes from wherever the last model left it, so it is set back to make the
        // tick counts hold: from 0, row 1 is tried first and row 0 third.
        currentRow = 0;
        Plug(model.product);
        for (int i = 0; i < model.ticks; ++i)
            Tick();
        EXPECT_EQ(Presence(), model.text);
        EXPECT_EQ(Form1->lblDetectDevice->Font->Color, clBlue);
        bus.unplug("1-2");
        Tick();
        EXPECT_EQ(Presence(), "No USB Audio device");
        EXPECT_EQ(Form1->lblDetectDevice->Font->Color, clWindowText);
    }
}

TEST_F(Window, ShowsTheWholeLogoAndTheBluePresenceLine)
{
    Plug(QELT_PRODUCT_ID_BETA);
    Tick();
    const TSnapshot shot = Snapshot(Form1);
    ASSERT_EQ(shot.Width, Form1->ClientWidth);
    ASSERT_EQ(shot.Height, Form1->ClientHeight);

    // A baseline JPEG (start of frame 0, not the progressive 2) that fits its 129 x 65 control.
    const TResource *resource = FindResource("LOGO");
    ASSERT_NE(resource, nullptr);
    // The size is passed because picture data holds zero bytes, at which a plain C string would
    // end.
    const std::string bytes(reinterpret_cast<const char *>(resource->Data), resource->Size);
    // In the coded data of a JPEG an FF byte is followed by 00 or a restart marker, so the
    // picture's own data cannot imitate either of these frame markers.
    EXPECT_NE(bytes.find("\xFF\xC0"), std::string::npos);
    EXPECT_EQ(bytes.find("\xFF\xC2"), std::string::npos);
    TPicture logo;
    logo.LoadFromResourceName("LOGO");
    ASSERT_LE(logo.Width(), 129);
    ASSERT_LE(logo.Height(), 65);
    // All four corners and two inner points must match exactly at the offset of the control, 264,
    // 40; a scaled, centred or cut logo would miss at least one corner.
    const int right = logo.Width() - 1, bottom = logo.Height() - 1;
    for (auto [x, y] : {std::pair{0, 0}, {right, bottom}, {right, 0}, {0, bottom}, {20, 30}, {100, 50}})
        EXPECT_EQ(shot.Pixel(264 + x, 40 + y), logo.Pixel(x, y)) << x << "," << y;

    TLabel *line = Form1->lblDetectDevice;
    int blue = 0;
    for (int y = line->Top; y < line->Top + line->Height; ++y)
        for (int x = line->Left; x < line->Left + line->Width; ++x) {
            const std::uint32_t p = shot.Pixel(x, y);
            // The low byte of a pixel is blue, with green and red above it. The limits count
            // strongly blue pixels and pass over the paler edges of smoothed letters.
            if ((p & 0xFF) > 200 && ((p >> 8) & 0xFF) < 60 && ((p >> 16) & 0xFF) < 60)
                ++blue;
        }
    EXPECT_GT(blue, 100);
}

// The control is 129 x 65, so its last visible pixel is 128, 64. Points up to there must show the
// picture unscaled from its top left corner, and points beyond must show the window.
TEST_F(Window, ClipsALargerPictureToItsControl)
{
    Form1->Image1->Picture->LoadFromResourceName("WIDE_LOGO"); // 144 x 72
    const TSnapshot shot = Snapshot(Form1);
    TPicture picture;
    picture.LoadFromResourceName("WIDE_LOGO");
    ASSERT_GT(picture.Width(), 129);
    ASSERT_GT(picture.Height(), 65);
    // A spot near the top right corner, clear of the labels and the logo, serves as the window's
    // own colour.
    const std::uint32_t background = shot.Pixel(shot.Width - 2, 2);
    for (auto [x, y] : {std::pair{0, 0}, {128, 64}, {20, 30}, {110, 54}, {128, 0}, {0, 64}})
        EXPECT_EQ(shot.Pixel(264 + x, 40 + y), picture.Pixel(x, y)) << x << "," << y;
    // Past the control's edge the picture goes on (its orange bar), the window does not show it.
    EXPECT_NE(picture.Pixel(132, 54), background);
    EXPECT_EQ(shot.Pixel(264 + 132, 40 + 54), background);
    // The picture must differ from the background at this point, or the next check would pass even
    // without clipping. Row 68 lies below the control's last row, 64.
    EXPECT_NE(picture.Pixel(20, 68), background);
    EXPECT_EQ(shot.Pixel(264 + 20, 40 + 68), background);
}

} // namespace
