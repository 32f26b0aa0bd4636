// The monitor for real devices: the driver stand-in over libusb, behind the Windows-shaped layer.
#include "Project1.h"
#include "SupportedModels.h"
#include "libusb_transport.h"
#include "tolvane_driver.h"
#include "win32_kernel.h"

int main()
{
    qelt::libusb::LibusbTransport transport(qelt::driver::kControlTimeout);
    qelt::driver::TolvaneDriver driver(
        transport, {{QELT_VENDOR_ID, QELT_PRODUCT_ID_ALPHA}, {QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA},
                    {QELT_VENDOR_ID, QELT_PRODUCT_ID_GAMMA}});
    qelt::win32::installDriver(&driver);
    const int exitCode = ProjectMain();
    qelt::win32::installDriver(nullptr);
    return exitCode;
}
