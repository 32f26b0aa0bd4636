// The platform the instruction, heap and CPU benchmarks run on: the driver stand-in over a
// simulated bus with a device no one serves (as a root hub is) and, when asked, a Beta that
// plays PCM 176.4KHz 32 bits. The bus keeps no record of transfers here, as a device keeps
// none; the record is for the tests.
#pragma once

#include "simulated_bus.h"
#include "tolvane_driver.h"

namespace qelt::bench {

class SimulatedPlatform {
public:
    /** Installs the driver for the layer; beta: the Beta is plugged. */
    explicit SimulatedPlatform(bool beta);
    ~SimulatedPlatform();
    SimulatedPlatform(const SimulatedPlatform &) = delete;
    SimulatedPlatform &operator=(const SimulatedPlatform &) = delete;

private:
    simulated::SimulatedBus bus_;
    driver::TolvaneDriver driver_;
};

} // namespace qelt::bench
