// What one polling tick costs the process, through the whole stack under the window: the
// Windows-shaped layer, the driver stand-in and a simulated device.
#include "SupportedModels.h"
#include "TolvaneUsb.h"
#include "served_models.h"
#include "simulated_bus.h"
#include "tolvane_driver.h"
#include "win32_kernel.h"

#include <benchmark/benchmark.h>

namespace {

struct Stack {
    qelt::simulated::SimulatedBus bus;
    qelt::driver::TolvaneDriver driver{bus, ServedModels()};
    Stack() { qelt::winapi::installDriver(&driver); }
    ~Stack() { qelt::winapi::installDriver(nullptr); }
};

// A searching tick with no supported device attached: one class query, nothing matches.
void SearchTickNothingAttached(benchmark::State &state)
{
    Stack stack;
    stack.bus.plug(0x1234, 0x5678, "other-1"); // an unrelated device on the bus
    TolvaneUsb usb;
    usb.SetKsMode(true);
    for (auto _ : state)
        benchmark::DoNotOptimize(usb.Detect());
}
BENCHMARK(SearchTickNothingAttached);

// The tick that finds the device: enumeration, then the open, probe and close.
void SearchTickFindsDevice(benchmark::State &state)
{
    Stack stack;
    stack.bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_ALPHA, "1-1");
    TolvaneUsb usb;
    usb.SetKsMode(true);
    for (auto _ : state)
        benchmark::DoNotOptimize(usb.Detect());
}
BENCHMARK(SearchTickFindsDevice);

// A connected tick: presence check, then one open, five register requests and a close.
void ConnectedTick(benchmark::State &state)
{
    Stack stack;
    stack.bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_ALPHA, "1-1");
    stack.bus.setRegister("1-1", 0xA6, 0x01);
    Device.SetKsMode(state.range(0) != 0);
    Device.SetHardwareId(SupportedDevices[0].hardwareId);
    Device.Detect();
    BYTE snapshot[4] = {};
    for (auto _ : state) {
        Device.RefreshPresence();
        Device.Open();
        WriteRegister(0, 0);
        for (WORD reg = 0xA4; reg <= 0xA7; ++reg)
            ReadRegister(reg, snapshot[reg - 0xA4]);
        Device.Close();
    }
    benchmark::DoNotOptimize(snapshot);
}
BENCHMARK(ConnectedTick)->Arg(1)->Arg(0)->ArgName("ksMode");

} // namespace

BENCHMARK_MAIN();
