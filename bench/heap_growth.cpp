// Heap in use before and after many connected ticks of the demo's window: the window over the
// driver stand-in and a simulated Beta that plays, whose bus keeps no record of transfers as
// the demo's keeps none; ticks called directly.
//   qelt_heap_bench [ticks]
#include "Unit1.h"
#include "sim_platform.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Small blocks in use plus the large ones malloc maps on their own.
std::size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

} // namespace

int main(int argc, char **argv)
{
    const long ticks = argc > 1 ? std::atol(argv[1]) : 100000;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    const qelt::bench::SimulatedPlatform platform(true);

    Application->Initialize();
    Application->CreateForm(__classid(TForm1), &Form1);
    // Warm-up: caches fill, lazy bindings resolve.
    auto tick = [&](long) { Form1->Timer1Timer(Form1->Timer1); };
    for (long i = 0; i < 1000; ++i)
        tick(i);
    if (!Device.IsConnected() || !Form1->lblCurrentFreq1->Enabled) {
        std::fprintf(stderr, "the window does not show the simulated device playing\n");
        return 1;
    }
    const std::size_t before = HeapInUse();
    for (long i = 0; i < ticks; ++i)
        tick(i);
    const std::size_t after = HeapInUse();
    std::printf("ticks=%ld before=%zu after=%zu growth_per_tick=%.2f\n", ticks, before, after,
                (double(after) - double(before)) / double(ticks));
    delete Form1;
    Form1 = nullptr;
    return 0;
}
