// The monitor for real devices: the driver stand-in over libusb, behind the Windows-shaped layer.
#include "Project1.h"
#include "libusb_transport.h"
#include "served_models.h"
#include "tolvane_driver.h"
#include "win32_kernel.h"

int main()
{
    qelt::libusb::LibusbTransport transport(qelt::driver::kControlTimeout);
    qelt::driver::TolvaneDriver driver(transport, ServedModels());
    qelt::winapi::installDriver(&driver);
    const int exitCode = ProjectMain();
    qelt::winapi::installDriver(nullptr);
    return exitCode;
}
