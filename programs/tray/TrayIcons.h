// The indicator's icons, drawn from shapes at the size asked for, so that each is sharp at every
// size and scale a tray asks for without a file per size. Each state has a shape of its own as
// well as a colour: a ring with a slash (no device), a disc with a bar (idle), a disc with a play
// triangle (PCM), a rounded square with a play triangle (DSD), a disc with a crossed-out speaker
// (muted), a warning triangle with "!" (unreadable).
#pragma once

#include "TrayReading.h"

#include <cstdint>
#include <vector>

// The sizes every icon is drawn at: 16 to 48 pixels at 100 % and what 125 % to 200 % make of them.
extern const int kTrayIconSizes[8];

// size x size pixels, 0xAARRGGBB with straight alpha, row after row.
std::vector<std::uint32_t> DrawTrayIcon(TTrayState state, int size);
