// The monitor's window as the demo runs it (the real entry over the driver stand-in and a
// simulated bus), held in one state: nothing supported attached, so it searches for ever, or
// a Beta that plays PCM 176.4KHz 32 bits, so it stays connected.
//   qelt_sim_monitor none|beta
#include "Project1.h"
#include "sim_platform.h"

#include <cstring>

int main(int argc, char **argv)
{
    qelt::bench::SimulatedPlatform platform(argc > 1 && std::strcmp(argv[1], "beta") == 0);
    return ProjectMain();
}
