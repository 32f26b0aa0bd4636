// What one timer tick of the main window costs, labels included, over the simulated device.
#include "SupportedModels.h"
#include "Unit1.h"
#include "served_models.h"
#include "simulated_bus.h"
#include "tolvane_driver.h"
#include "win32_kernel.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// The library may call this several times per benchmark, so each call builds its own bus, driver
// and form, and only the handler calls inside the state loop are timed.
void Tick(benchmark::State &state, bool connected)
{
    qelt::simulated::SimulatedBus bus;
    qelt::driver::TolvaneDriver driver{bus, ServedModels()};
    qelt::winapi::installDriver(&driver);
    // Device outlives each call: on the still empty bus no path matches, which clears a connected
    // flag left by an earlier run that would end the wait below at once.
    Device.RefreshPresence();
    Application->CreateForm(__classid(TForm1), &Form1);
    if (connected) {
        bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "1-1");
        bus.setRegister("1-1", 0xA4, 0x04);
        bus.setRegister("1-1", 0xA6, 0x01);
        bus.setRegister("1-1", 0xA7, 0x02);
        while (!Device.IsConnected())
            Form1->Timer1Timer(Form1->Timer1);
    }
    for (auto _ : state)
        Form1->Timer1Timer(Form1->Timer1);
    delete Form1;
    Form1 = nullptr;
    // The driver is a local, so the layer must drop its pointer before this returns.
    qelt::winapi::installDriver(nullptr);
}

void SearchingTick(benchmark::State &state) { Tick(state, false); }
void ConnectedTick(benchmark::State &state) { Tick(state, true); }
BENCHMARK(SearchingTick);
BENCHMARK(ConnectedTick);

} // namespace

int main(int argc, char **argv)
{
    // The final 0 keeps a platform already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    Application->Initialize();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
