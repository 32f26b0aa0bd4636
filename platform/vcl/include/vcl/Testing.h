/**
 * @file Testing.h
 * Hooks for tests and tools, kept in the layer because nothing outside it can do
 * what they do: see what the exception box would show (the box itself is modal),
 * read a layout from text (the layer's reader, which the layout fuzzer feeds too),
 * render a form (only the backend holds its pixels), and run the waiting messages
 * (only the backend has the loop).
 */
#pragma once

#include "../vcl.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace vcl {

/** Receives what the exception box would show: the application's title and the message. */
using TExceptionPresenter = std::function<void(const String &title, const String &message)>;
/** Replaces the modal box; an empty presenter restores it. */
void SetExceptionPresenter(TExceptionPresenter presenter);

/** Reads a layout from text into a freshly constructed form: what CreateForm does with the resource. */
void ReadFormLayout(TForm *form, const char *text, std::size_t size, const String &sourceName);

/** A rendering of a form's client area, 0xAARRGGBB pixels row after row, one per device pixel: as many as
 * there are logical pixels at 96 dpi (a device pixel ratio of 1), more when the display is scaled. */
struct TSnapshot {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint32_t> Pixels;
    std::uint32_t Pixel(int x, int y) const { return Pixels.at(static_cast<std::size_t>(y * Width + x)); }
};
TSnapshot Snapshot(TForm *form);

/** Runs the message loop until none is pending. */
void ProcessMessages();

} // namespace vcl
