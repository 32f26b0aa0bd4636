// A dark desktop theme reaches a Qt program as a dark application palette. The window stays light,
// so that its pure blue text keeps its contrast on the button face.
#include "seen.h"

#include <vcl.h>

#include <QApplication>
#include <QPalette>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Relative luminance from 0 (black) to 1 (white), each channel made linear before it is weighted.
// The top byte is ignored, so a pixel counts the same whatever its alpha. Pure blue gives just
// 0.0722.
double Luminance(std::uint32_t p)
{
    auto channel = [](int c) {
        const double s = c / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel((p >> 16) & 0xFF) + 0.7152 * channel((p >> 8) & 0xFF) + 0.0722 * channel(p & 0xFF);
}

// Symmetric in its arguments and never below 1, which means equal luminance. The 0.05 keeps the
// division defined for black: white on black gives 1.05 / 0.05 = 21.
double Contrast(std::uint32_t a, std::uint32_t b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette DarkPalette()
{
    QPalette dark(QColor(0xE0, 0xE0, 0xE0), QColor(0x35, 0x35, 0x35), QColor(0x50, 0x50, 0x50),
                  QColor(0x20, 0x20, 0x20), QColor(0x2A, 0x2A, 0x2A), QColor(0xE0, 0xE0, 0xE0), Qt::white,
                  QColor(0x25, 0x25, 0x25), QColor(0x35, 0x35, 0x35));
    // The constructor fills every colour group alike, so the disabled text needs its own grey
    // afterwards.
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x70, 0x70, 0x70));
    return dark;
}

// The window's labels as the main window has them: the presence line, an enabled status line, a greyed one.
struct Window {
    explicit Window()
    {
        form->Caption = "A dark theme";
        form->Width = 424;
        form->Height = 151;
        for (TLabel *label : {presence, status, greyed}) {
            label->Parent = form.get();
            label->Left = 24;
        }
        presence->Top = 8;
        presence->Font->Height = -21;
        // The one colour set by hand. The other two labels keep their default colour, so a dark
        // palette leaking into the window would show in them.
        presence->Font->Color = clBlue;
        presence->Caption = "Beta Audio device is available";
        status->Top = 48;
        status->Font->Height = -16;
        status->Caption = "Mute";
        greyed->Top = 72;
        greyed->Font->Height = -16;
        greyed->Caption = "176.4KHz";
        greyed->Enabled = false;
    }
    // Declared before the labels, because their initialisers pass it as owner; the form then
    // deletes them, so the raw pointers need no delete.
    std::unique_ptr<TForm> form = std::make_unique<TForm>(nullptr);
    TLabel *presence = new TLabel(form.get());
    TLabel *status = new TLabel(form.get());
    TLabel *greyed = new TLabel(form.get());
};

// The pixel of the label's area that differs most from the face.
using qelt::test::Snapshot;
using qelt::test::TSnapshot;

// The search starts from the face itself, at contrast 1, so a label that drew nothing returns the
// face and fails the contrast checks. Blended edge pixels lose to fully covered ones. Label
// coordinates index the snapshot directly, which holds at a device pixel ratio of 1.
std::uint32_t Ink(const TSnapshot &shot, TLabel *label, std::uint32_t face)
{
    std::uint32_t ink = face;
    for (int y = label->Top; y < label->Top + label->Height; ++y)
        for (int x = label->Left; x < label->Left + label->Width; ++x)
            if (Contrast(shot.Pixel(x, y), face) > Contrast(ink, face))
                ink = shot.Pixel(x, y);
    return ink;
}

class DarkTheme : public testing::TestWithParam<bool> {
protected:
    // The palette belongs to the whole application, so it is put back even when an ASSERT ends the
    // test early.
    ~DarkTheme() override { QApplication::setPalette(original); }
    const QPalette original = QApplication::palette();
};

TEST_P(DarkTheme, LeavesTheWindowLightAndItsBlueReadable)
{
    const bool themeFirst = GetParam();
    if (themeFirst)
        QApplication::setPalette(DarkPalette());
    Window window;
    if (!themeFirst)
        QApplication::setPalette(DarkPalette());
    // Without a dark palette in force, a light window would prove nothing.
    ASSERT_EQ(QApplication::palette().color(QPalette::Window), QColor(0x35, 0x35, 0x35));

    const TSnapshot shot = Snapshot(window.form.get());
    const std::uint32_t face = shot.Pixel(shot.Width - 2, shot.Height - 2);
    EXPECT_GT(Luminance(face), 0.8) << std::hex << face;
    EXPECT_EQ(Ink(shot, window.presence, face) & 0xFFFFFF, 0x0000FFu);
    // Blue's 0.0722 makes this the stricter demand on the face: its luminance must exceed 7 *
    // 0.1222 - 0.05, about 0.805.
    EXPECT_GT(Contrast(0xFF0000FFu, face), 7.0);
    // Even on a white face this needs ink of a luminance below 1.05 / 15 - 0.05 = 0.02, so nearly
    // black.
    EXPECT_GT(Contrast(Ink(shot, window.status, face), face), 15.0);
    // Greyed, yet there, and lighter than enabled text.
    const double greyed = Contrast(Ink(shot, window.greyed, face), face);
    EXPECT_GT(greyed, 1.5);
    EXPECT_LT(greyed, 10.0);
}

INSTANTIATE_TEST_SUITE_P(Order, DarkTheme, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "ThemeBeforeTheWindow" : "ThemeChangedWhileItIsOpen";
                         });

} // namespace
