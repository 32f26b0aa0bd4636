#include "sim_platform.h"

#include "SupportedModels.h"
#include "win32_kernel.h"

namespace qelt::bench {

namespace {

class UnrecordedLink final : public driver::UsbDeviceLink {
public:
    UnrecordedLink(simulated::SimulatedBus &bus, std::unique_ptr<driver::UsbDeviceLink> inner)
        : bus_(bus), inner_(std::move(inner))
    {
    }
    driver::UsbStatus control(const driver::UsbSetup &setup, std::uint8_t *data, std::size_t *transferred) override
    {
        const driver::UsbStatus status = inner_->control(setup, data, transferred);
        bus_.clearTransfers();
        return status;
    }

private:
    simulated::SimulatedBus &bus_;
    std::unique_ptr<driver::UsbDeviceLink> inner_;
};

} // namespace

std::vector<driver::UsbDeviceId> SimulatedPlatform::Unrecorded::enumerate()
{
    return bus_.enumerate();
}

driver::UsbStatus SimulatedPlatform::Unrecorded::open(const driver::UsbDeviceId &device,
                                                      std::unique_ptr<driver::UsbDeviceLink> &link)
{
    std::unique_ptr<driver::UsbDeviceLink> inner;
    const driver::UsbStatus status = bus_.open(device, inner);
    if (status == driver::UsbStatus::Ok)
        link = std::make_unique<UnrecordedLink>(bus_, std::move(inner));
    return status;
}

SimulatedPlatform::SimulatedPlatform(bool beta)
    : driver_(unrecorded_, {{QELT_VENDOR_ID, QELT_PRODUCT_ID_ALPHA},
                            {QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA},
                            {QELT_VENDOR_ID, QELT_PRODUCT_ID_GAMMA}})
{
    win32::installDriver(&driver_);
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
    win32::installDriver(nullptr);
}

} // namespace qelt::bench
