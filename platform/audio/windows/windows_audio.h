// The computer's side of the audio path on Windows: the render endpoint that is the device that was
// read, found through the audio device API by the USB device behind it (never by its name), and
// the shared-mode format Windows runs it at.
#pragma once

#include "SignalPath.h"

#include <string>
#include <vector>

#include <windows.h>

namespace qelt::audio::windows {

/** The device instance of the first interface of the driver's class whose path holds the
 * hardware-ID fragment, as the device object finds its device ("USB\VID_7A51&PID_1002\5&..."). */
bool UnitInstance(const char *hardwareId, std::string &instance);

/** A render endpoint as Windows describes it. */
struct Endpoint {
    std::string name;                  // its friendly name
    std::vector<std::string> ancestry; // the device instances from its audio adapter up to the root
    TSampleFormat shared;              // the format Windows runs it at in shared mode
};

/** The active render endpoints; false when the audio device API cannot be used. */
bool RenderEndpoints(std::vector<Endpoint> &endpoints);

/** Whether the USB device instance is the endpoint's adapter or one of its parents (device
 * instance IDs compare without regard to case). */
bool IsUnit(const Endpoint &endpoint, const std::string &instance);

/** A wave format as a sample format; kind Unknown for a format that is not PCM or float, or
 * one shorter than its header says. */
TSampleFormat FormatOf(const WAVEFORMATEX *format, std::size_t size);

/** Adds "windows" to host.sources when the endpoints could be listed and, when one is the unit
 * of that fragment, its shared-mode format as host.sink. */
void ReadWindowsAudio(const char *hardwareId, THostSide &host);

/** The computer's side as the programs read it: asked afresh at each look, since Windows is asked,
 * not followed. */
class HostReader final : public THostReader {
public:
    THostSide Read(const char *hardwareId) override
    {
        THostSide host;
        ReadWindowsAudio(hardwareId, host);
        return host;
    }
};

} // namespace qelt::audio::windows
