// The main window at 144 dpi (run through at-dpi.cmake): every length the program sees stays in
// logical pixels, and the window system gets them times one and a half, text and logo included.
#include "Unit1.h"
#include "probe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

using qelt::test::Box;
using qelt::test::BoxOf;
using qelt::test::InkIn;
using qelt::test::SystemPixel;
using qelt::test::WindowOf;

int Device(int logical)
{
    return static_cast<int>(std::lround(logical * 1.5));
}

class Dpi : public testing::Test {
protected:
    void SetUp() override
    {
        HDC screen = GetDC(nullptr);
        const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
        ASSERT_EQ(dpi, 144) << "these tests run at 144 dpi: ctest -R windows.vcl.dpi";
        Application->CreateForm(__classid(TForm1), &Form1);
        ASSERT_NE(Form1, nullptr);
        window = WindowOf(Form1);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        delete Form1;
        Form1 = nullptr;
    }
    HWND window = nullptr;
};

TEST_F(Dpi, TheProgramSeesLogicalPixelsTheWindowSystemScaledOnes)
{
    EXPECT_EQ(Form1->Left, 762);
    EXPECT_EQ(Form1->Top, 167);
    EXPECT_EQ(Form1->Width, 424);
    EXPECT_EQ(Form1->Height, 151);
    RECT outer;
    GetWindowRect(window, &outer);
    EXPECT_EQ(outer.left, Device(762));
    EXPECT_EQ(outer.top, Device(167));
    EXPECT_EQ(outer.right - outer.left, Device(424));
    EXPECT_EQ(outer.bottom - outer.top, Device(151));

    // The frame is the window system's at this dpi; the client area is what is left of the outer size.
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)), FALSE, 0);
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, Device(424) - (frame.right - frame.left));
    EXPECT_EQ(client.bottom, Device(151) - (frame.bottom - frame.top));
    EXPECT_NEAR(Form1->ClientWidth, client.right / 1.5, 0.5);
    EXPECT_NEAR(Form1->ClientHeight, client.bottom / 1.5, 0.5);
    // One snapshot pixel per device pixel, as the Qt build's grab gives at a device pixel ratio of 1.5.
    const TSnapshot shot = Snapshot(Form1);
    EXPECT_EQ(shot.Width, client.right);
    EXPECT_EQ(shot.Height, client.bottom);

    HWND button = FindWindowExA(window, nullptr, "BUTTON", nullptr);
    ASSERT_NE(button, nullptr);
    RECT rect;
    GetWindowRect(button, &rect);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT *>(&rect), 2);
    EXPECT_EQ(rect.left, Device(120));
    EXPECT_EQ(rect.right, Device(195));
    EXPECT_EQ(rect.bottom, Device(25));
    EXPECT_EQ(Form1->btnUpdateStatus->Width, 75);
}

TEST_F(Dpi, LabelsKeepTheirLogicalSizeAndDrawTheirTextOneAndAHalfTimesAsLarge)
{
    Form1->lblDetectDevice->Caption = "Beta Audio device is available";
    const TSnapshot shot = Snapshot(Form1);
    HDC screen = GetDC(nullptr);
    for (TLabel *label : {Form1->lblDetectDevice, Form1->lblCurrentFreq1, Form1->lblCurrentBit1}) {
        SCOPED_TRACE(String(label->Name));
        // The width the text has at 96 dpi, in the label's face and character height.
        HFONT font = CreateFontA(label->Font->Height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                 OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH,
                                 String(label->Font->Name).c_str());
        HGDIOBJ previous = SelectObject(screen, font);
        const String caption = label->Caption;
        SIZE size{};
        GetTextExtentPoint32A(screen, caption.c_str(), caption.Length(), &size);
        SelectObject(screen, previous);
        DeleteObject(font);
        EXPECT_NEAR(label->Width, size.cx, 2 + size.cx / 20);

        const Box box = BoxOf(label);
        const Box device{Device(box.left), Device(box.top), Device(box.right), Device(box.bottom)};
        const Box ink = InkIn(shot, {device.left - 8, device.top - 8, device.right + 8, device.bottom + 8},
                              SystemPixel(COLOR_BTNFACE));
        ASSERT_FALSE(ink.Empty());
        EXPECT_GE(ink.left, device.left);
        EXPECT_GE(ink.top, device.top);
        EXPECT_LE(ink.right, device.right);
        EXPECT_LE(ink.bottom, device.bottom);
        EXPECT_GE(ink.right - ink.left, (device.right - device.left) * 85 / 100);
    }
    ReleaseDC(nullptr, screen);
}

TEST_F(Dpi, APictureIsScaledFromTheControlsCornerAndCutOffAtItsScaledEdges)
{
    // Larger than the control (the shipped logo fits it), so that the cut shows.
    Form1->Image1->Picture->LoadFromResourceName("WIDE_LOGO");
    const TSnapshot shot = Snapshot(Form1);
    const std::uint32_t face = SystemPixel(COLOR_BTNFACE);
    TPicture logo;
    logo.LoadFromResourceName("WIDE_LOGO");
    ASSERT_GT(logo.Width(), 129 + 1);
    ASSERT_GT(logo.Height(), 65 + 1);
    const int left = Device(264), top = Device(40);
    // A device pixel shows the logo pixel under it, give or take where the scaler rounds.
    auto shows = [&](int dx, int dy) {
        const std::uint32_t p = shot.Pixel(left + dx, top + dy);
        const int x = dx * 2 / 3, y = dy * 2 / 3;
        for (int ny = y - 1; ny <= y + 1; ++ny)
            for (int nx = x - 1; nx <= x + 1; ++nx)
                if (logo.Pixel(nx, ny) == p)
                    return true;
        return false;
    };
    for (auto [dx, dy] : {std::pair{0, 0}, {30, 45}, {165, 81}, {192, 96}, {96, 20}})
        EXPECT_TRUE(shows(dx, dy)) << dx << "," << dy;
    const int right = Device(264 + 129), bottom = Device(40 + 65);
    EXPECT_EQ(shot.Pixel(right, top + Device(54)), face);
    ASSERT_NE(logo.Pixel((right - left) * 2 / 3 + 1, 54), face);
    EXPECT_EQ(shot.Pixel(left + Device(20), bottom + 1), face);
    ASSERT_NE(logo.Pixel(20, (bottom + 1 - top) * 2 / 3), face);
}

} // namespace
