// The indicator as qelt-tray runs it (its unit and entry, on the layer the build chose), over the
// bench's simulated platform held in one state, as qelt_sim_monitor holds the window: nothing
// supported attached, or a Beta that plays. The computer's side is read at each refresh as
// qelt-tray reads it, for the simulated Beta's IDs and port.
//   qelt_sim_tray none|beta
#include "TrayUnit.h"
#include "SupportedModels.h"
#include "linux_host.h"
#include "sim_platform.h"

#include <vcl/Resources.h>

#include <cstdio>
#include <cstring>

USERESOURCES(qelt_tray);

namespace {

class SimulatedHost final : public THostReader {
public:
    THostSide Read(const char *) override
    {
        host_.handleEvents();
        return host_.read(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "1-2");
    }

private:
    qelt::audio::LinuxHost host_;
};

// The menu's platform is not used here: nobody chooses an item.
bool Refuse(std::string &whyNot)
{
    whyNot = "not in the benchmark";
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    qelt::bench::SimulatedPlatform platform(argc > 1 && std::strcmp(argv[1], "beta") == 0);
    SimulatedHost host;
    const TTrayPlatform tray = {
        Refuse,
        [] { return false; },
        [](bool, std::string &whyNot) { return Refuse(whyNot); },
        [] { std::fputs("qelt_sim_tray: no notification area\n", stderr); },
        &host,
    };
    return TrayMain(tray);
}
