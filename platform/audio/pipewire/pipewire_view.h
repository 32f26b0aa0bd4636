// The user's PipeWire daemon as a client of it sees the way to a device: the sinks and the devices
// behind them, the applications' output streams, the links between them, and the formats and
// volumes of each. One connection, kept; what changes comes as events, nothing is polled.
#pragma once

#include "SignalPath.h"
#include "usb_unit.h"

#include <memory>

namespace qelt::audio::pipewire {

class Client;
class Connection;

class PipeWireView {
public:
    PipeWireView();
    ~PipeWireView();
    PipeWireView(const PipeWireView &) = delete;
    PipeWireView &operator=(const PipeWireView &) = delete;

    /** Connects to the daemon of this user's session unless connected; false when none answers
     * (no daemon, another user's, a PulseAudio-only system). Cheap to try again. */
    bool connect();
    bool connected() const;

    /** Handles what the daemon has sent, without waiting. False when the connection was lost:
     * the view is then empty and not connected. */
    bool dispatch();
    /** Waits until the view is settled, at most a second: every object announced so far has told
     * its properties, formats and volumes. False when it did not settle or the connection was lost. */
    bool settle();
    bool settled() const;

    /** Readable when there is something for dispatch to handle; -1 when not connected. */
    int fd() const;

    /** Adds "pipewire" to host.sources when connected and, when one of its sinks is unit
     * (unitsAlsaCard: the ALSA card that is unit, -1 when none is known), that sink and the
     * streams that play into it now. */
    void fill(const UsbUnit &unit, int unitsAlsaCard, THostSide &host) const;

private:
    std::unique_ptr<Client> client_;
    std::unique_ptr<Connection> connection_;
};

} // namespace qelt::audio::pipewire
