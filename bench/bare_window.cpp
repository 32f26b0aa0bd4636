// The minimal window whose 1000 ms timer makes the connected tick's layer calls and nothing
// else, over the same driver stand-in and simulated Beta as the monitor in qelt_sim_monitor:
// what the platform below costs once a second, without the monitor's window or device class.
//   qelt_bare_window
#include "bare_tick.h"
#include "minimal_window.h"
#include "sim_platform.h"

int main(int argc, char **argv)
{
    qelt::bench::SimulatedPlatform platform(true);
    return RunMinimalWindow(argc, argv, 1000, [] { qelt::bench::BareTick(true); });
}
