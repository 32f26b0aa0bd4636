/*
 * Checks strings, fonts, labels, pictures and forms of the layer, by the values their properties
 * give back and, for what is drawn, by the pixels of a form's snapshot. The drawing tests place a
 * control on a form, take a snapshot and then either count pixels by colour in the control's
 * rectangle or look at single pixels on its edges. Both ways take the pixel at (0, 0) as the
 * background, so a test must leave that corner of its form empty. The string and font tests need
 * no form.
 */
#include "seen.h"

#include <vcl.h>
#include <vcl/Testing.h>

#include <gtest/gtest.h>

namespace {

using qelt::test::Snapshot;
using qelt::test::TSnapshot;

// A title of the running test's own: the form's window is found by it.
String TestTitle()
{
    // There is a current test only while one runs, its fixture's constructor included, so this
    // must not be called from a static initializer.
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    return std::string(test->test_suite_name()) + "." + test->name();
}

// A pixel holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0x00FF8000 gives 255,
// 128 and 0. The top byte is ignored.
int Red(std::uint32_t p) { return (p >> 16) & 0xFF; }
int Green(std::uint32_t p) { return (p >> 8) & 0xFF; }
int Blue(std::uint32_t p) { return p & 0xFF; }

bool IsBlue(std::uint32_t p)
{
    // The bounds admit nearly pure blue only. A smoothed edge halfway to white, about (128, 128,
    // 255), fails on red and green and counts as other ink.
    return Blue(p) > 180 && Red(p) < 90 && Green(p) < 90;
}

struct Ink {
    int blue = 0;
    int other = 0; // pixels differing from the background that are not blue
};

Ink InkIn(const TSnapshot &shot, int left, int top, int width, int height)
{
    // The rectangle is cut at the snapshot's right and bottom edges but not at the left and top,
    // so left and top must not be negative.
    Ink ink;
    const std::uint32_t background = shot.Pixel(0, 0);
    for (int y = top; y < top + height && y < shot.Height; ++y)
        for (int x = left; x < left + width && x < shot.Width; ++x) {
            const std::uint32_t p = shot.Pixel(x, y);
            if (IsBlue(p))
                ++ink.blue;
            else if (p != background)
                ++ink.other;
        }
    return ink;
}

class Controls : public testing::Test {
protected:
    Controls()
    {
        form.Caption = TestTitle();
        form.Width = 300;
        form.Height = 150;
        label->Parent = &form;
        label->Left = 10;
        label->Top = 10;
    }
    // Declared before the label, whose initializer takes the form's address. The form owns the
    // label and deletes it, so the fixture must not.
    TForm form{nullptr};
    TLabel *label = new TLabel(&form);
};

TEST_F(Controls, LabelFitsItsTextAfterEveryCaptionOrFontChange)
{
    label->Caption = "Mute";
    const int shortWidth = label->Width;
    EXPECT_GT(shortWidth, 0);
    label->Caption = "A much longer caption";
    EXPECT_GT(label->Width, shortWidth);
    const int smallHeight = label->Height;
    label->Font->Height = -30;
    EXPECT_GT(label->Height, smallHeight);
    // The font is still the large one set above, so only the shorter text can make the label
    // narrower than at first.
    label->Caption = "";
    EXPECT_LT(label->Width, shortWidth);
}

TEST_F(Controls, DisabledLabelKeepsItsTextGreyedEvenWhenBlue)
{
    label->Caption = "Beta Audio device is available";
    label->Font->Color = clBlue;
    label->Font->Height = -21;
    const Ink enabled = InkIn(Snapshot(&form), label->Left, label->Top, label->Width, label->Height);
    EXPECT_GT(enabled.blue, 50);

    label->Enabled = false;
    EXPECT_EQ(String(label->Caption), "Beta Audio device is available");
    const Ink disabled = InkIn(Snapshot(&form), label->Left, label->Top, label->Width, label->Height);
    EXPECT_EQ(disabled.blue, 0);
    EXPECT_GT(disabled.other, 50);

    // The colour is not set again: the blue has to come back from what the font kept while the
    // label was disabled.
    label->Enabled = true;
    EXPECT_GT(InkIn(Snapshot(&form), label->Left, label->Top, label->Width, label->Height).blue, 50);
}

TEST_F(Controls, WindowTextColourIsNotBlue)
{
    label->Caption = "No USB Audio device";
    // Blue is set first so that the next line is a real change, which has to replace the blue.
    label->Font->Color = clBlue;
    label->Font->Color = clWindowText;
    const Ink ink = InkIn(Snapshot(&form), label->Left, label->Top, label->Width, label->Height);
    EXPECT_EQ(ink.blue, 0);
    EXPECT_GT(ink.other, 50);
}

// As in the classic framework, a property set to the value it has is no change: a refresh that
// sets the same colour every tick rebuilds nothing.
TEST(Font, OnlyANewValueIsAChange)
{
    // The expected counts run on from step to step, so the order matters. Steps 0, 3 and 5 set
    // what a new font already has and add nothing; steps 2 and 7 repeat the step before them.
    TFont font;
    int changes = 0;
    font.OnChange = [&] { ++changes; };
    struct Step {
        std::function<void()> set;
        int changesAfter;
    } steps[] = {
        {[&] { font.Color = clWindowText; }, 0},  {[&] { font.Color = clBlue; }, 1},
        {[&] { font.Color = clBlue; }, 1},        {[&] { font.Height = -11; }, 1},
        {[&] { font.Height = -21; }, 2},          {[&] { font.Name = "MS Sans Serif"; }, 2},
        {[&] { font.Name = "Segoe UI"; }, 3},     {[&] { font.Name = "Segoe UI"; }, 3},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        steps[i].set();
        EXPECT_EQ(changes, steps[i].changesAfter) << "step " << i;
    }
}

TEST(String, SprintfFormatsAsPrintfDoes)
{
    // Text and %s take a path of their own; the rest goes through the C library.
    const struct {
        String formatted;
        const char *expected;
    } cases[] = {
        {String().sprintf("%s", "Beta"), "Beta"},
        {String().sprintf("%s Audio device is available", "Gamma"), "Gamma Audio device is available"},
        {String().sprintf("[%s|%s] 100%%", "a", ""), "[a|] 100%"},
        {String().sprintf("no conversion"), "no conversion"},
        {String().sprintf("%s", ""), ""},
        {String().sprintf("%s=%d", "rate", 44100), "rate=44100"},
        {String().sprintf("%5s|%-3s|", "ab", "c"), "   ab|c  |"},
        {String().sprintf("%.2f%s", 1.5, "x"), "1.50x"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.formatted, c.expected);
    String reused = "long text that was there before";
    // The new text is shorter than the old, so a leftover tail would show in the comparison.
    EXPECT_EQ(reused.sprintf("%s", "new"), "new");
    // An argument that is the string itself is read before it is written over.
    EXPECT_EQ(reused.sprintf("%s and %s", reused.c_str(), reused.c_str()), "new and new");
    String longer = "a text longer than the room of a short one";
    EXPECT_EQ(longer.sprintf("%s!", longer.c_str()), "a text longer than the room of a short one!");
    // Longer than the formatter's own buffer, in text and in arguments.
    const std::string many(300, 'm');
    EXPECT_EQ(String().sprintf("%s|%s", many.c_str(), "x"), many + "|x");
    // The result is 250 + 8 + 300 = 558 characters, and comparing all of it shows anything lost or
    // doubled where the pieces join.
    EXPECT_EQ(String().sprintf((std::string(250, 't') + "%s%s").c_str(), "abcdefgh", many.c_str()),
              std::string(250, 't') + "abcdefgh" + many);
}

TEST(String, PlusPutsBothTextsTogether)
{
    const std::string many(40, 'm');
    const struct {
        String sum;
        std::string expected;
    } cases[] = {
        {String("Beta") + " Audio device is available", "Beta Audio device is available"},
        {String() + "x", "x"},
        {String("x") + "", "x"},
        {String(many) + "!", many + "!"},
        {String("x") + static_cast<const char *>(nullptr), "x"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.sum, c.expected);
    String self = "again";
    // The right operand points into the left one's own text, which must stay intact until both are
    // copied.
    EXPECT_EQ(self + self.c_str(), "againagain");
}

TEST_F(Controls, PictureIsDrawnUnscaledFromTheCornerAndClipped)
{
    auto *image = new TImage(&form);
    image->Parent = &form;
    image->Left = 100;
    image->Top = 50;
    image->Width = 20;
    image->Height = 10;
    image->Picture->LoadFromResourceName("BASELINE"); // 32 x 16: red left half, blue right half
    const TSnapshot shot = Snapshot(&form);
    const std::uint32_t background = shot.Pixel(0, 0);
    // The control covers columns 100 to 119 and rows 50 to 59. Unscaled, the red half ends at
    // column 115; squeezed into 20 columns it would end at 109, and the next check would find
    // blue.
    EXPECT_GT(Red(shot.Pixel(100, 50)), 200);
    EXPECT_GT(Red(shot.Pixel(115, 59)), 200);
    EXPECT_TRUE(IsBlue(shot.Pixel(119, 55)));
    // Column 120 and row 60 are the first outside the control, yet the 32 x 16 picture would reach
    // both if it were not clipped.
    EXPECT_EQ(shot.Pixel(120, 55), background);
    EXPECT_EQ(shot.Pixel(110, 60), background);
}

TEST(Form, OuterSizeIncludesTheFrameAndBorderIconsLeaveOutMaximize)
{
    TForm form(nullptr);
    form.Caption = TestTitle();
    form.Left = 762;
    form.Top = 167;
    form.Width = 424;
    form.Height = 151;
    EXPECT_EQ(form.Width, 424);
    EXPECT_EQ(form.Height, 151);
    // The frame takes 424 - 408 = 16 of the width and 151 - 112 = 39 of the height.
    EXPECT_EQ(form.ClientWidth, 408);
    EXPECT_EQ(form.ClientHeight, 112);
    form.BorderIcons = TBorderIcons() << biSystemMenu << biMinimize;
    const TBorderIcons icons = form.BorderIcons;
    EXPECT_TRUE(icons.Contains(biMinimize));
    EXPECT_FALSE(icons.Contains(biMaximize));
    EXPECT_EQ(Snapshot(&form).Width, 408);
}

TEST(Form, CloseAsksOnCloseWhichMayRefuse)
{
    TForm form(nullptr);
    form.Show();
    int asked = 0;
    form.OnClose = [&](TObject *sender, TCloseAction &action) {
        EXPECT_EQ(sender, &form);
        ++asked;
        action = caNone;
    };
    form.Close();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(form.Visible);
    // This handler leaves the action as it was handed in, and the form is then hidden but not
    // destroyed, so Visible can still be read.
    form.OnClose = [&](TObject *, TCloseAction &) { ++asked; };
    form.Close();
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(form.Visible);
}

} // namespace
