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
#include <memory>
#include <vector>

namespace {

using qelt::driver::UsbDeviceId;
using qelt::driver::UsbDeviceLink;
using qelt::driver::UsbSetup;
using qelt::driver::UsbStatus;

// The simulated bus keeps a record of every transfer for the tests; a device keeps none, so
// here it is emptied after each transfer instead of growing with every tick.
class Unrecorded final : public qelt::driver::UsbTransport {
public:
    explicit Unrecorded(qelt::simulated::SimulatedBus &bus) : bus_(bus) {}
    std::vector<UsbDeviceId> enumerate() override { return bus_.enumerate(); }
    UsbStatus open(const UsbDeviceId &device, std::unique_ptr<UsbDeviceLink> &link) override
    {
        std::unique_ptr<UsbDeviceLink> inner;
        const UsbStatus status = bus_.open(device, inner);
        if (status == UsbStatus::Ok)
            link = std::make_unique<Link>(bus_, std::move(inner));
        return status;
    }

private:
    class Link final : public UsbDeviceLink {
    public:
        Link(qelt::simulated::SimulatedBus &bus, std::unique_ptr<UsbDeviceLink> inner)
            : bus_(bus), inner_(std::move(inner))
        {
        }
        UsbStatus control(const UsbSetup &setup, std::uint8_t *data, std::size_t *transferred) override
        {
            const UsbStatus status = inner_->control(setup, data, transferred);
            bus_.clearTransfers();
            return status;
        }

    private:
        qelt::simulated::SimulatedBus &bus_;
        std::unique_ptr<UsbDeviceLink> inner_;
    };

    qelt::simulated::SimulatedBus &bus_;
};

} // namespace

int main(int argc, char **argv)
{
    qelt::simulated::SimulatedBus bus;
    Unrecorded unrecorded(bus);
    qelt::driver::TolvaneDriver driver(
        unrecorded, {{QELT_VENDOR_ID, QELT_PRODUCT_ID_ALPHA}, {QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA},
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
