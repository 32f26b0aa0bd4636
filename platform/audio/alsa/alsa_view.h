// The kernel's view of the device's playback stream, from ALSA's files in procfs: which card is the
// unit (its USB IDs and bus and device number), whether a process holds its playback stream, with
// which parameters, and which process.
#pragma once

#include "SignalPath.h"
#include "usb_unit.h"

#include <string>

namespace qelt::audio::alsa {

/** Reads the card that is unit from a tree laid out as /proc is: procRoot/asound/cardN/{usbid,
 * usbbus,pcmMp/subK/{hw_params,status}}, and procRoot/PID/comm for the process holding a stream.
 * Adds "alsa" to host.sources when procRoot/asound can be listed; when a card is the unit, sets
 * host.matched and host.device (the first open playback substream, else a closed one). Malformed
 * or truncated files leave what they would have said unknown. Returns the card's number, or -1. */
int ReadAlsa(const std::string &procRoot, const UsbUnit &unit, THostSide &host);

/** ALSA's name of a sample format ("S16_LE", "S24_3LE", "FLOAT_LE", "DSD_U32_BE") as a format
 * at that rate; kind Unknown for a name it does not know. */
TSampleFormat AlsaFormat(const std::string &name, unsigned rateHz, unsigned channels);

} // namespace qelt::audio::alsa
