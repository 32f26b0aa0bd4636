// The main window on the Win32 backend, read back from the window system at 96 dpi: its frame and
// client area, where its controls are and how they are drawn. What the layer decides for every
// backend (closing, the loop, the least size, maximized and restored, unchanged values, the error
// box) the parity suite tests here as on the other backends.
#include "main_form.h"
#include "probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace {

using qelt::test::Box;
using qelt::test::BoxOf;
using qelt::test::InkIn;
using qelt::test::SystemPixel;
using qelt::test::Snapshot;
using qelt::test::TSnapshot;
using qelt::test::WindowOf;

class Window : public qelt::test::MainFormTest {};

TEST_F(Window, HasTheLaidOutOuterBoundsAndASizableBorderWithoutMaximize)
{
    RECT outer;
    GetWindowRect(window, &outer);
    EXPECT_EQ(outer.left, 762);
    EXPECT_EQ(outer.top, 167);
    EXPECT_EQ(outer.right - outer.left, 424);
    EXPECT_EQ(outer.bottom - outer.top, 151);
    const LONG style = GetWindowLongA(window, GWL_STYLE);
    for (LONG bit : {WS_CAPTION, WS_THICKFRAME, WS_SYSMENU, WS_MINIMIZEBOX})
        EXPECT_EQ(style & bit, bit) << std::hex << bit;
    EXPECT_EQ(style & WS_MAXIMIZEBOX, 0);
}

TEST_F(Window, ClientAreaIsTheOuterSizeLessTheSystemFrame)
{
    RECT frame{0, 0, 0, 0};
    ASSERT_TRUE(AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)), FALSE,
                                   static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE))));
    const int width = 424 - (frame.right - frame.left);
    const int height = 151 - (frame.bottom - frame.top);
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, width);
    EXPECT_EQ(client.bottom, height);
    EXPECT_EQ(Form1->ClientWidth, width);
    EXPECT_EQ(Form1->ClientHeight, height);
    const TSnapshot shot = Snapshot(Form1);
    EXPECT_EQ(shot.Width, width);
    EXPECT_EQ(shot.Height, height);
    EXPECT_EQ(shot.Pixel(width - 2, height - 2), SystemPixel(COLOR_BTNFACE));
}

TEST_F(Window, DrawsEachLabelInItsOwnBoxAtItsLaidOutPlace)
{
    Form1->lblDetectDevice->Caption = "Beta Audio device is available";
    const TSnapshot shot = Snapshot(Form1);
    const std::uint32_t face = SystemPixel(COLOR_BTNFACE);
    const struct {
        TLabel *label;
        int left, top;
    } labels[] = {
        {Form1->lblDetectDevice, 24, 8},   {Form1->lblMute, 24, 48},       {Form1->lblCurrentFormat1, 149, 48},
        {Form1->lblCurrentFreq1, 24, 72},  {Form1->lblCurrentBit1, 149, 72},
    };
    for (const auto &expected : labels) {
        SCOPED_TRACE(String(expected.label->Name));
        const Box box = BoxOf(expected.label);
        EXPECT_EQ(box.left, expected.left);
        EXPECT_EQ(box.top, expected.top);
        // All of the text inside the label's box, which it fills up to the glyphs' side bearings.
        const Box around{box.left - 8, box.top - 8, box.right + 8, box.bottom + 8};
        const Box ink = InkIn(shot, around, face);
        ASSERT_FALSE(ink.Empty());
        EXPECT_GE(ink.left, box.left);
        EXPECT_LE(ink.left, box.left + 3);
        EXPECT_GE(ink.top, box.top);
        EXPECT_LE(ink.right, box.right);
        EXPECT_GE(ink.right, box.right - 3);
        EXPECT_LE(ink.bottom, box.bottom);
    }
}

TEST_F(Window, DrawsAPictureFromTheControlsCornerAndCutsItOffAtItsEdges)
{
    // The shipped logo fits its control: a larger picture (the old 144 x 72 logo) shows the clipping.
    Form1->Image1->Picture->LoadFromResourceName("WIDE_LOGO");
    const TSnapshot shot = Snapshot(Form1);
    const std::uint32_t face = SystemPixel(COLOR_BTNFACE);
    TPicture logo;
    logo.LoadFromResourceName("WIDE_LOGO");
    ASSERT_GT(logo.Width(), 129);
    ASSERT_GT(logo.Height(), 65);
    for (auto [x, y] : {std::pair{0, 0}, {128, 64}, {20, 30}, {110, 54}, {128, 0}, {0, 64}})
        EXPECT_EQ(shot.Pixel(264 + x, 40 + y), logo.Pixel(x, y)) << x << "," << y;
    // The picture goes on past the control (its orange bar); the window shows the form's face there.
    ASSERT_NE(logo.Pixel(132, 54), face);
    EXPECT_EQ(shot.Pixel(264 + 132, 40 + 54), face);
    ASSERT_NE(logo.Pixel(20, 68), face);
    EXPECT_EQ(shot.Pixel(264 + 20, 40 + 68), face);
}

TEST_F(Window, DrawsTheShippedLogoWhole)
{
    const TSnapshot shot = Snapshot(Form1);
    TPicture logo;
    logo.LoadFromResourceName("LOGO");
    ASSERT_LE(logo.Width(), 129);
    ASSERT_LE(logo.Height(), 65);
    for (auto [x, y] : {std::pair{0, 0}, {logo.Width() - 1, logo.Height() - 1}, {20, 30}, {logo.Width() - 1, 0}})
        EXPECT_EQ(shot.Pixel(264 + x, 40 + y), logo.Pixel(x, y)) << x << "," << y;
}

TEST_F(Window, HidesTheUpdateButtonAtItsLaidOutPlace)
{
    // On a hidden form every child is invisible, whatever the button does: the form is shown first.
    Form1->Show();
    ASSERT_TRUE(IsWindowVisible(window));
    HWND button = FindWindowExA(window, nullptr, "BUTTON", nullptr);
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(IsWindowVisible(button));
    EXPECT_EQ(GetWindowLongA(button, GWL_STYLE) & WS_VISIBLE, 0);
    char text[32] = {};
    GetWindowTextA(button, text, sizeof text);
    EXPECT_STREQ(text, "Update");
    RECT rect;
    GetWindowRect(button, &rect);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT *>(&rect), 2);
    EXPECT_EQ(rect.left, 120);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.right, 195);
    EXPECT_EQ(rect.bottom, 25);

    int clicks = 0;
    Form1->btnUpdateStatus->OnClick = [&](TObject *) { ++clicks; };
    SendMessageA(button, BM_CLICK, 0, 0);
    EXPECT_EQ(clicks, 1);
}

TEST(Label, LetsWhatLiesBeneathShowAroundItsText)
{
    TForm form(nullptr);
    auto *image = new TImage(&form);
    image->Parent = &form;
    image->Left = 10;
    image->Top = 10;
    image->Width = 32;
    image->Height = 16;
    image->Picture->LoadFromResourceName("BASELINE"); // red left half, blue right half
    auto *label = new TLabel(&form);
    label->Parent = &form;
    label->Left = 12;
    label->Top = 11;
    label->Font->Height = -9;
    label->Caption = "ii";
    ASSERT_LE(label->Left + label->Width, 26);
    ASSERT_LE(label->Top + label->Height, 26);
    const TSnapshot shot = Snapshot(&form);
    int red = 0;
    for (int y = label->Top; y < label->Top + label->Height; ++y)
        for (int x = label->Left; x < label->Left + label->Width; ++x) {
            EXPECT_NE(shot.Pixel(x, y), SystemPixel(COLOR_BTNFACE)) << x << "," << y;
            red += ((shot.Pixel(x, y) >> 16) & 0xFF) > 200 ? 1 : 0;
        }
    EXPECT_GT(red, label->Width * label->Height / 2);
}

// Greyed as DrawState's DSS_DISABLED etches text: the highlight one pixel down and right of the
// glyphs, the shadow over it at the text's own place. Drawn enabled first, the glyphs'
// pixels tell where each colour must fall, to the pixel.
TEST(Label, IsEtchedWhenDisabledWithTheHighlightBelowRightAndTheShadowOnTheText)
{
    TForm form(nullptr);
    auto *label = new TLabel(&form);
    label->Parent = &form;
    label->Left = 10;
    label->Top = 10;
    label->Font->Color = clBlue; // no part of the greyed text
    label->Caption = "No USB Audio device";
    const std::uint32_t face = SystemPixel(COLOR_BTNFACE);
    const std::uint32_t highlight = SystemPixel(COLOR_BTNHIGHLIGHT);
    const std::uint32_t shadow = SystemPixel(COLOR_BTNSHADOW);
    ASSERT_NE(highlight, shadow);
    ASSERT_NE(highlight, face);
    ASSERT_NE(shadow, face);
    const TSnapshot enabled = Snapshot(&form);
    label->Enabled = false;
    const TSnapshot disabled = Snapshot(&form);
    ASSERT_EQ(disabled.Width, enabled.Width);
    ASSERT_EQ(disabled.Height, enabled.Height);

    auto glyph = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < enabled.Width && y < enabled.Height && enabled.Pixel(x, y) != face;
    };
    const Box around{label->Left - 3, label->Top - 3, label->Left + label->Width + 3,
                     label->Top + label->Height + 3};
    int glyphs = 0, wrong = 0;
    for (int y = around.top; y < around.bottom; ++y)
        for (int x = around.left; x < around.right; ++x) {
            glyphs += glyph(x, y);
            const std::uint32_t expected = glyph(x, y) ? shadow : glyph(x - 1, y - 1) ? highlight : face;
            if (disabled.Pixel(x, y) != expected && ++wrong <= 5)
                ADD_FAILURE() << "at " << x << "," << y << std::hex << ": 0x" << disabled.Pixel(x, y)
                              << " where 0x" << expected << " belongs";
        }
    EXPECT_GT(glyphs, 50);
    EXPECT_EQ(wrong, 0);
}

} // namespace
