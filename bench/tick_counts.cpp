// Instructions of one polling tick over the simulated stack, ours against the floor: the
// window's timer handler, or only the Windows-shaped layer calls that tick makes, with the
// same driver and simulated device below both. Run under callgrind; only the ticks count:
//   valgrind --tool=callgrind --collect-atstart=no qelt_tick_bench ours|bare search|connected [ticks]
#include "Unit1.h"
#include "bare_tick.h"
#include "sim_platform.h"

#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using qelt::bench::BareTick;

void OursTick()
{
    Form1->Timer1Timer(Form1->Timer1);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ours|bare search|connected [ticks]\n", argv[0]);
        return 2;
    }
    const bool ours = std::strcmp(argv[1], "ours") == 0;
    const bool connected = std::strcmp(argv[2], "connected") == 0;
    const int ticks = argc > 3 ? std::atoi(argv[3]) : 200;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    const qelt::bench::SimulatedPlatform platform(connected);

    Application->Initialize();
    Application->CreateForm(__classid(TForm1), &Form1);
    // Warm up: the search reaches the device, caches fill, lazy bindings resolve.
    for (int i = 0; i < 20; ++i)
        ours ? OursTick() : BareTick(connected);
    if (ours && Device.IsConnected() != connected) {
        std::fprintf(stderr, "the window is not %s\n", connected ? "connected" : "searching");
        return 1;
    }
    for (int i = 0; i < ticks; ++i) {
        CALLGRIND_TOGGLE_COLLECT;
        ours ? OursTick() : BareTick(connected);
        CALLGRIND_TOGGLE_COLLECT;
    }
    std::printf("ticks=%d\n", ticks);
    delete Form1;
    Form1 = nullptr;
    return 0;
}
