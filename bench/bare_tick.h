// The Windows-shaped layer calls of one polling tick and nothing else: the floor that a tick of
// the window is measured against.
#pragma once

namespace qelt::bench {

/** The searching tick's class walk; connected: also the open, register write, four reads and close. */
void BareTick(bool connected);

} // namespace qelt::bench
