// The main window at 144 dpi (run through at-dpi.cmake): every length the program sees stays in
// logical pixels, and the window system gets them times one and a half, text and logo included.
// Told by WM_DPICHANGED that its monitor has another dpi, it is drawn as it would open there.
#include "main_form.h"
#include "probe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <vector>

// For the checks on window rectangles (found by argument-dependent lookup, so not in a namespace).
static bool operator==(const RECT &a, const RECT &b)
{
    return EqualRect(&a, &b) != FALSE;
}

static std::ostream &operator<<(std::ostream &out, const RECT &r)
{
    return out << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
}

namespace {

using qelt::test::Box;
using qelt::test::BoxOf;
using qelt::test::InkIn;
using qelt::test::SystemPixel;
using qelt::test::Snapshot;
using qelt::test::TSnapshot;
using qelt::test::WindowOf;

int Device(int logical)
{
    return static_cast<int>(std::lround(logical * 1.5));
}

class Dpi : public qelt::test::MainFormTest {
protected:
    void SetUp() override
    {
        HDC screen = GetDC(nullptr);
        const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
        ASSERT_EQ(dpi, 144) << "these tests run at 144 dpi: ctest -R windows.vcl.dpi";
        MainFormTest::SetUp();
    }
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

// A label's box is its text's size rounded up to logical pixels: rounded to the nearest, a text of
// 3n + 2 device pixels gets 2n + 1 logical ones, and at an odd left, whose device edge rounds right,
// the box ends a device pixel short of its text. In a scalable face, measured here as it is drawn.
TEST_F(Dpi, ALabelsBoxCoversItsTextAtAnyLeft)
{
    HDC screen = GetDC(nullptr);
    HFONT font = CreateFontA(-static_cast<int>(std::lround(11 * 1.5)), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, "Tahoma");
    HGDIOBJ previous = SelectObject(screen, font);
    auto *label = new TLabel(Form1);
    label->Parent = Form1;
    label->Font->Name = "Tahoma";
    label->Font->Height = -11;
    int cutByRounding = 0; // texts that rounding to the nearest would cut
    for (const char *caption : {"4", "44", "DSD", "PCM", "Idle", "Mute", "16 bits", "24 bits", "32 bits", "44.1KHz",
                                "176.4KHz", "384KHz", "DoP  64", "Playing", "No USB Audio device"}) {
        RECT text{0, 0, 0, 0};
        DrawTextA(screen, caption, -1, &text, DT_LEFT | DT_TOP | DT_NOPREFIX | DT_EXPANDTABS | DT_CALCRECT);
        cutByRounding += text.right % 3 == 2;
        label->Caption = caption;
        for (int left : {7, 8}) {
            SCOPED_TRACE(testing::Message() << "\"" << caption << "\" at " << left);
            label->Left = left;
            const int width = Device(label->Left + label->Width) - Device(label->Left);
            const int height = Device(label->Top + label->Height) - Device(label->Top);
            EXPECT_GE(width, text.right);
            EXPECT_LE(width, text.right + 2);
            EXPECT_GE(height, text.bottom);
        }
    }
    EXPECT_GT(cutByRounding, 0) << "no text of the table shows the rounding";
    SelectObject(screen, previous);
    DeleteObject(font);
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

// What the window system sends a per-monitor aware window whose monitor changes dpi: the new dpi and
// the rectangle it suggests, here the current one scaled linearly, moved to `left`, `top`.
RECT DpiChange(HWND window, int from, int to, int left, int top)
{
    RECT outer;
    GetWindowRect(window, &outer);
    const RECT suggested{left, top, left + MulDiv(outer.right - outer.left, to, from),
                         top + MulDiv(outer.bottom - outer.top, to, from)};
    SendMessageA(window, WM_DPICHANGED, MAKEWPARAM(to, to), reinterpret_cast<LPARAM>(&suggested));
    return suggested;
}

RECT ButtonRect(HWND window)
{
    HWND button = FindWindowExA(window, nullptr, "BUTTON", nullptr);
    RECT rect{};
    GetWindowRect(button, &rect);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT *>(&rect), 2);
    return rect;
}

/** How many pixels of two snapshots of one size differ. */
std::size_t Differing(const TSnapshot &a, const TSnapshot &b)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.Pixels.size() && i < b.Pixels.size(); ++i)
        count += a.Pixels[i] != b.Pixels[i];
    return count;
}

// The window taken to a monitor of 96 dpi, as WM_DPICHANGED tells it: it takes the suggested
// rectangle, and text, logo and button are drawn as at the start at 96 dpi. Back at 144 it is the
// window that opened at 144, to the pixel.
TEST_F(Dpi, AWindowMovedTo96DpiAndBackIsDrawnAsItWouldOpenThere)
{
    // Shown, as a window the user moves is: the least size it was given must not hold it larger.
    Form1->Show();
    Form1->lblDetectDevice->Caption = "Beta Audio device is available";
    RECT openedClient;
    GetClientRect(window, &openedClient);
    const TSnapshot opened = Snapshot(Form1);
    std::vector<Box> openedBoxes;
    TLabel *const labels[] = {Form1->lblDetectDevice, Form1->lblMute, Form1->lblCurrentFormat1,
                              Form1->lblCurrentFreq1, Form1->lblCurrentBit1};
    for (TLabel *label : labels)
        openedBoxes.push_back(BoxOf(label));

    const RECT at96 = DpiChange(window, 144, 96, 100, 60);
    RECT outer;
    GetWindowRect(window, &outer);
    ASSERT_EQ(outer, at96);
    EXPECT_EQ(Form1->Left, 100);
    EXPECT_EQ(Form1->Top, 60);
    EXPECT_EQ(Form1->Width, 424);
    EXPECT_EQ(Form1->Height, 151);
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(Form1->ClientWidth, client.right);
    EXPECT_EQ(Form1->ClientHeight, client.bottom);
    EXPECT_EQ(ButtonRect(window), (RECT{120, 0, 195, 25}));
    const std::uint32_t face = SystemPixel(COLOR_BTNFACE);
    // Device pixels are logical ones again: the text has its size at 96 dpi and lies in its box.
    auto drawnAt96 = [&](const TSnapshot &shot, TLabel *label) {
        SCOPED_TRACE(String(label->Name) + " " + String(label->Caption));
        HDC screen = GetDC(nullptr);
        HFONT font = CreateFontA(label->Font->Height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                 OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH,
                                 String(label->Font->Name).c_str());
        HGDIOBJ previous = SelectObject(screen, font);
        const String caption = label->Caption;
        SIZE size{};
        GetTextExtentPoint32A(screen, caption.c_str(), caption.Length(), &size);
        SelectObject(screen, previous);
        DeleteObject(font);
        ReleaseDC(nullptr, screen);
        EXPECT_NEAR(label->Width, size.cx, 2 + size.cx / 20);
        const Box box = BoxOf(label);
        const Box ink = InkIn(shot, {box.left - 8, box.top - 8, box.right + 8, box.bottom + 8}, face);
        ASSERT_FALSE(ink.Empty());
        EXPECT_GE(ink.left, box.left);
        EXPECT_GE(ink.top, box.top);
        EXPECT_LE(ink.right, box.right);
        EXPECT_LE(ink.bottom, box.bottom);
        EXPECT_GE(ink.right - ink.left, (box.right - box.left) * 85 / 100);
    };
    // A label made now is made for the window's dpi, not the system's.
    auto *late = new TLabel(Form1);
    late->Parent = Form1;
    late->Left = 24;
    late->Top = 96;
    late->Caption = "44.1KHz";
    drawnAt96(Snapshot(Form1), late);
    delete late;

    const TSnapshot shot = Snapshot(Form1);
    EXPECT_EQ(shot.Width, client.right);
    for (TLabel *label : {Form1->lblDetectDevice, Form1->lblCurrentFreq1, Form1->lblCurrentBit1})
        drawnAt96(shot, label);
    TPicture logo;
    logo.LoadFromResourceName("LOGO");
    for (auto [x, y] : {std::pair{0, 0}, {logo.Width() - 1, logo.Height() - 1}, {20, 30}, {logo.Width() - 1, 0}})
        EXPECT_EQ(shot.Pixel(264 + x, 40 + y), logo.Pixel(x, y)) << x << "," << y;

    const RECT back = DpiChange(window, 96, 144, 150, 90);
    GetWindowRect(window, &outer);
    ASSERT_EQ(outer, back);
    EXPECT_EQ(Form1->Left, 100);
    EXPECT_EQ(Form1->Width, 424);
    EXPECT_EQ(Form1->Height, 151);
    GetClientRect(window, &client);
    ASSERT_EQ(client, openedClient);
    EXPECT_EQ(ButtonRect(window), (RECT{Device(120), 0, Device(195), Device(25)}));
    for (std::size_t i = 0; i < std::size(labels); ++i) {
        const Box box = BoxOf(labels[i]);
        EXPECT_TRUE(box.left == openedBoxes[i].left && box.top == openedBoxes[i].top &&
                    box.right == openedBoxes[i].right && box.bottom == openedBoxes[i].bottom)
            << String(labels[i]->Name);
    }
    const TSnapshot returned = Snapshot(Form1);
    ASSERT_EQ(returned.Width, opened.Width);
    ASSERT_EQ(returned.Height, opened.Height);
    EXPECT_EQ(Differing(returned, opened), 0u);
}

// Asked for its size at another dpi before the change, the window gives its laid-out size there, so
// that the rectangle the system then suggests is the one the window would open with.
TEST_F(Dpi, AsksForItsLaidOutSizeAtTheComingDpi)
{
    const struct {
        int dpi;
        SIZE size;
    } cases[] = {{96, {424, 151}}, {144, {Device(424), Device(151)}}, {192, {848, 302}}, {120, {530, 189}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dpi);
        SIZE size{Device(424), Device(151)};
        EXPECT_TRUE(SendMessageA(window, WM_GETDPISCALEDSIZE, c.dpi, reinterpret_cast<LPARAM>(&size)));
        EXPECT_EQ(size.cx, c.size.cx);
        EXPECT_EQ(size.cy, c.size.cy);
    }
}

// The least size the window may be given is the one it opens with, to the device pixel, at this dpi
// and at one it is moved to: not a pixel more, which would make it open larger than designed, nor a
// frame's share more or less at the other dpi.
TEST_F(Dpi, CannotBeMadeSmallerThanItOpensAtThisDpiOrAnother)
{
    Form1->Show();
    const struct {
        int from, to;
        int width, height; // the outer size it opens with at `to`
    } moves[] = {{144, 144, Device(424), Device(151)}, {144, 96, 424, 151}, {96, 144, Device(424), Device(151)}};
    for (const auto &move : moves) {
        SCOPED_TRACE(move.to);
        if (move.to != move.from)
            DpiChange(window, move.from, move.to, 100, 60);
        RECT outer;
        GetWindowRect(window, &outer);
        EXPECT_EQ(outer.right - outer.left, move.width);
        EXPECT_EQ(outer.bottom - outer.top, move.height);
        MINMAXINFO limits{};
        SendMessageA(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
        EXPECT_EQ(limits.ptMinTrackSize.x, move.width);
        EXPECT_EQ(limits.ptMinTrackSize.y, move.height);
        SetWindowPos(window, nullptr, 0, 0, move.width / 2, move.height / 2, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        GetWindowRect(window, &outer);
        EXPECT_EQ(outer.right - outer.left, move.width);
        EXPECT_EQ(outer.bottom - outer.top, move.height);
    }
}

} // namespace
