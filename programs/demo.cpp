// The monitor's window over a simulated bus, walking through a looping scenario of plugs, unplugs,
// a move to another port, a device that stops answering, and status states, so that every state
// of the window can be watched.
#include "Project1.h"
#include "SupportedModels.h"
#include "served_models.h"
#include "simulated_bus.h"
#include "tolvane_driver.h"
#include "win32_kernel.h"

#include <vcl.h>

#include <functional>
#include <string>
#include <vector>

namespace {

qelt::simulated::SimulatedBus bus;
const std::string kPort = "1-4";
const std::string kOtherPort = "1-5";

struct Step {
    unsigned milliseconds; ///< how long the state lasts
    std::function<void()> action;
};

std::function<void()> Plug(std::uint16_t productId)
{
    return [productId] { bus.plug(QELT_VENDOR_ID, productId, kPort); };
}

std::function<void()> Unplug()
{
    return [] {
        for (const std::string &port : {kPort, kOtherPort})
            if (bus.isPlugged(port))
                bus.unplug(port);
    };
}

// Registers 0xA4 (rate code), 0xA6 (bit 0 stream, bit 1 DSD, bit 2 mute), 0xA7 (bit-depth code).
void SetStatus(const std::string &port, std::uint8_t rate, std::uint8_t flags, std::uint8_t depth)
{
    bus.setRegister(port, 0xA4, rate);
    bus.setRegister(port, 0xA6, flags);
    bus.setRegister(port, 0xA7, depth);
}

// The device stops answering, or answers again: the window greys its status lines meanwhile.
std::function<void()> Silent(bool silent)
{
    return [silent] { bus.setSilent(kPort, silent); };
}

// Unplugged and plugged into the other port at once, playing what it played.
std::function<void()> MoveToOtherPort(std::uint16_t productId)
{
    return [productId] {
        const std::uint8_t rate = bus.registerValue(kPort, 0xA4), flags = bus.registerValue(kPort, 0xA6),
                           depth = bus.registerValue(kPort, 0xA7);
        bus.unplug(kPort);
        bus.plug(QELT_VENDOR_ID, productId, kOtherPort);
        SetStatus(kOtherPort, rate, flags, depth);
    };
}

std::function<void()> Status(std::uint8_t rate, std::uint8_t flags, std::uint8_t depth)
{
    return [rate, flags, depth] { SetStatus(kPort, rate, flags, depth); };
}

const std::vector<Step> &Scenario()
{
    static const std::vector<Step> steps = {
        {2500, Unplug()},
        {2000, Plug(QELT_PRODUCT_ID_BETA)},
        {2000, Status(0x00, 0x00, 0x00)}, // idle: no stream
        {2000, Status(0x00, 0x01, 0x00)}, // PCM 44.1KHz, 16 bits
        {2000, Status(0x04, 0x01, 0x02)}, // PCM 176.4KHz, 32 bits
        {2000, Status(0x09, 0x01, 0x01)}, // PCM 768KHz, 24 bits
        {2000, Status(0x00, 0x03, 0x00)}, // DoP 64
        {2000, Status(0x09, 0x03, 0x00)}, // native DSD 128
        {2000, Status(0x0B, 0x03, 0x00)}, // native DSD 512
        {3000, Silent(true)},             // stops answering while it plays
        {2000, Silent(false)},
        {2000, Status(0x0B, 0x07, 0x00)}, // muted
        {2500, Unplug()},
        {2000, Plug(QELT_PRODUCT_ID_GAMMA)},
        {3000, Status(0x05, 0x01, 0x01)}, // PCM 192KHz, 24 bits
        {4000, MoveToOtherPort(QELT_PRODUCT_ID_GAMMA)},
        {2500, Unplug()},
        {5000, Plug(QELT_PRODUCT_ID_ALPHA)},
    };
    return steps;
}

} // namespace

int main()
{
    // A silent device holds the window as long as the monitor's timeout would.
    bus.setSilentWait(qelt::driver::kControlTimeout);
    qelt::driver::TolvaneDriver driver(bus, ServedModels());
    qelt::winapi::installDriver(&driver);

    Application->Initialize();
    TTimer scenario(nullptr);
    std::size_t next = 0;
    scenario.OnTimer = [&](TObject *) {
        const Step &step = Scenario()[next];
        step.action();
        scenario.Interval = step.milliseconds;
        next = (next + 1) % Scenario().size();
    };
    scenario.OnTimer(&scenario);

    const int exitCode = ProjectMain();
    qelt::winapi::installDriver(nullptr);
    return exitCode;
}
