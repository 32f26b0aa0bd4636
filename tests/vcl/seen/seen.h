// What a user sees of the layer's windows, read from the backend by the window system's own means:
// what a form draws, and the error box. One implementation per backend beside this file (the test
// double has no pixels: it has the error box only, from its record).
#pragma once

#include <vcl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qelt::test {

/** A rendering of a form's client area, 0xAARRGGBB pixels row after row, one per device pixel: as
 * many as there are logical pixels at 96 dpi (a device pixel ratio of 1), more when the display is
 * scaled. */
struct TSnapshot {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint32_t> Pixels;
    std::uint32_t Pixel(int x, int y) const { return Pixels.at(static_cast<std::size_t>(y * Width + x)); }
};

/** The form's client area as it is drawn now, shown or not: the form's window found by its title
 * (which no other window of the process may have), drawn by the window system (QWidget::grab on
 * Qt, PrintWindow on Win32). */
TSnapshot Snapshot(TForm *form);

/** What an error box showed. */
struct TShownBox {
    String title;
    String message;
    String owner; // the title of the window it was shown over; empty: none
};

/** While it lives, answers each error box the layer shows as a user does, by its button, once
 * `dismisses` says so: it is asked over and over while the box is up, with the loop going on under
 * it. Notes what each box showed. */
class ErrorBoxUser {
public:
    explicit ErrorBoxUser(std::function<bool()> dismisses = [] { return true; });
    ~ErrorBoxUser();
    ErrorBoxUser(const ErrorBoxUser &) = delete;
    ErrorBoxUser &operator=(const ErrorBoxUser &) = delete;
    /** The boxes shown so far, the first first. */
    std::vector<TShownBox> Boxes() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace qelt::test
