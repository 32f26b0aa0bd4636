// The computer's side of the audio path on Linux: the kernel's view of the unit's playback stream
// (ALSA) and, when the user's PipeWire daemon runs, its sink and the streams into it. The PipeWire
// connection is kept from one reading to the next and tells of changes as events.
#pragma once

#include "SignalPath.h"
#include "pipewire_view.h"

#include <cstdint>
#include <string>

namespace qelt::audio {

class LinuxHost {
public:
    // procRoot and sysRoot: where procfs and sysfs are ("/proc", "/sys").
    explicit LinuxHost(std::string procRoot = "/proc", std::string sysRoot = "/sys");

    /** The computer's side of the USB device with those IDs and that kernel name ("1-2"), now:
     * ALSA read afresh, PipeWire as its daemon last told it, once it has answered what it was
     * asked. Connects to PipeWire when not connected. */
    THostSide read(std::uint16_t vendorId, std::uint16_t productId, const std::string &name);

    /** Readable when PipeWire has told something; -1 while not connected. */
    int eventFd() const { return pipewire_.fd(); }
    /** Takes in what PipeWire told; a lost daemon leaves the view empty until it is back. */
    void handleEvents() { pipewire_.dispatch(); }

private:
    std::string procRoot_, sysRoot_;
    pipewire::PipeWireView pipewire_;
};

} // namespace qelt::audio
