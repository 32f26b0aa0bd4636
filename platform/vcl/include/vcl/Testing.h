/**
 * @file Testing.h
 * Hooks for tests and tools, kept in the layer because nothing outside it can do what they do:
 * read a layout from text (the layer's reader, which the layout fuzzer feeds too), and run the
 * waiting messages (only the backend has the loop). What a window shows, and the error box, a
 * test reads from the backend itself, by the window system's own means.
 */
#pragma once

#include "../vcl.h"

#include <cstddef>

namespace vcl {

/** Reads a layout from text into a freshly constructed form: what CreateForm does with the resource. */
void ReadFormLayout(TForm *form, const char *text, std::size_t size, const String &sourceName);

/** Runs the message loop until none is pending. */
void ProcessMessages();

} // namespace vcl
