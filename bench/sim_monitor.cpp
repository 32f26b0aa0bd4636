// The monitor's window as the demo runs it (the real entry over the driver stand-in and a
// simulated bus), held in one state: nothing supported attached, so it searches for ever, or
// a Beta that plays PCM 176.4KHz 32 bits, so it stays connected.
//   qelt_sim_monitor none|beta
#include "Project1.h"
#include "SupportedModels.h"
#include "simulated_bus.h"
#include "tolvane_driver.h"
#include "win32_kernel.h"

#include <cstring>

int main(int argc, char **argv)
{
    qelt::simulated::SimulatedBus bus;
    qelt::driver::TolvaneDriver driver(
        bus, {{QELT_VENDOR_ID, QELT_PRODUCT_ID_ALPHA}, {QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA},
              {QELT_VENDOR_ID, QELT_PRODUCT_ID_GAMMA}});
    qelt::win32::installDriver(&driver);
    bus.plug(0x1d6b, 0x0002, "1-addr1"); // a device no one serves, as a root hub is
    if (argc > 1 && std::strcmp(argv[1], "beta") == 0) {
        bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "1-2");
        bus.setRegister("1-2", 0xA4, 0x04);
        bus.setRegister("1-2", 0xA6, 0x01);
        bus.setRegister("1-2", 0xA7, 0x02);
    }
    const int exitCode = ProjectMain();
    qelt::win32::installDriver(nullptr);
    return exitCode;
}
