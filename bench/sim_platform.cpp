/*
 * Installs a driver over a simulated bus for the object's lifetime, then plugs in the devices.
 */
#include "sim_platform.h"

#include "SupportedModels.h"
#include "served_models.h"
#include "win32_kernel.h"

namespace qelt::bench {

SimulatedPlatform::SimulatedPlatform(bool beta)
    : driver_(bus_, ServedModels())
{
    winapi::installDriver(&driver_);
    bus_.plug(0x1d6b, 0x0002, "1-addr1");
    if (beta) {
        bus_.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "1-2");
        bus_.setRegister("1-2", 0xA4, 0x04);
        bus_.setRegister("1-2", 0xA6, 0x01);
        bus_.setRegister("1-2", 0xA7, 0x02);
    }
}

SimulatedPlatform::~SimulatedPlatform()
{
    // The destructor body runs before driver_ and bus_ are destroyed, so the installed pointer
    // never dangles.
    winapi::installDriver(nullptr);
}

} // namespace qelt::bench
