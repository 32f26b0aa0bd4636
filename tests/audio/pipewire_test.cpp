// The PipeWire view against a real daemon and session manager of the test's own: null sinks that
// carry a USB device's properties stand for the device, pw-cat plays the streams.
#include "pipewire_daemon.h"
#include "pipewire_view.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using qelt::audio::UsbUnit;
using qelt::audio::pipewire::PipeWireView;

// The Beta that was read: bus 1, port 2, below the controller at 0000:00:14.0.
const UsbUnit kBeta = {0x7a51, 0x1002, "1-2", 1, 5, "0000:00:14.0"};

// A sink as ALSA would make it for a USB device at that port. A value with ':' must be quoted.
std::string UsbSink(const std::string &name, const std::string &port, const std::string &more = "audio.rate=48000")
{
    // Port "2" gives the path pci-0000:00:14.0-usb-0:2:1.0, which agrees with kBeta's controller
    // and its port 1-2. The vendor and product ids are the same for each port, so only the path
    // tells two such sinks apart.
    return "node.name=" + name + " audio.position=[FL FR] device.api=alsa device.bus=usb device.vendor.id=0x7a51 "
           "device.product.id=0x1002 \"device.bus-path\"=\"pci-0000:00:14.0-usb-0:" + port + ":1.0\" " + more;
}

class PipeWire : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so a machine where the daemon
    // cannot start reports the reason once.
    void SetUp() override { ASSERT_EQ(daemon.failure(), ""); }

    THostSide Read()
    {
        // Each read starts from an empty host side. fill is called even when connect fails, which
        // is how a missing daemon shows up as an empty list of sources.
        THostSide host;
        if (view.connect())
            view.settle();
        view.fill(kBeta, -1, host);
        return host;
    }

    // Reads until the host side is as wanted (streams take a moment to be linked).
    bool ReadUntil(const std::function<bool(const THostSide &)> &wanted, THostSide &host)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            // On a timeout host keeps the last state read, for the caller to look at.
            host = Read();
            if (wanted(host) || std::chrono::steady_clock::now() > deadline)
                return wanted(host);
            // The wait is capped at 100 ms, so the state is read again even if no event arrives.
            pollfd p = {view.fd(), POLLIN, 0};
            if (poll(&p, 1, 100) > 0)
                view.dispatch();
        }
    }

    // The order of these two members matters: the daemon sets the environment before the view
    // exists, and the view is destroyed while the daemon is still there.
    qelt::test::PipeWireDaemon daemon;
    PipeWireView view;
};

TEST_F(PipeWire, TheSinkThatIsTheUnitAndTheStreamPlayingIntoIt)
{
    // Two sinks with equal ids, each with a stream: a match by ids alone could pick the wrong one,
    // and exactly one stream must be counted below.
    ASSERT_TRUE(daemon.createSink(UsbSink("beta-port-3", "3")));
    ASSERT_TRUE(daemon.createSink(UsbSink("beta-port-2", "2")));
    ASSERT_GT(daemon.playStream("beta-port-2", 44100, 16, 30), 0);
    ASSERT_GT(daemon.playStream("beta-port-3", 48000, 16, 30), 0);

    THostSide host;
    // A stream can be listed before its format is known, so the wait also asks for both rates.
    ASSERT_TRUE(ReadUntil(
        [](const THostSide &h) {
            return h.streams.size() == 1 && h.streams[0].format.rateHz != 0 && h.sink.format.rateHz != 0;
        },
        host));
    EXPECT_EQ(host.sources, std::vector<std::string>{"pipewire"});
    EXPECT_TRUE(host.matched);
    EXPECT_EQ(host.sink.kind, TSink::Server);
    EXPECT_EQ(host.sink.server, "PipeWire");
    EXPECT_EQ(host.sink.name, "beta-port-2");
    EXPECT_EQ(host.sink.format.rateHz, 48000u);
    EXPECT_EQ(host.sink.volume, 1.0);
    const TAppStream &stream = host.streams[0];
    EXPECT_EQ(stream.application, "pw-cat");
    EXPECT_EQ(stream.format.name, "S16LE");
    EXPECT_EQ(stream.format.kind, TSampleFormat::Integer);
    EXPECT_EQ(stream.format.bits, 16u);
    EXPECT_EQ(stream.format.rateHz, 44100u);
    EXPECT_EQ(stream.format.channels, 2u);
    EXPECT_EQ(stream.volume, 1.0);
    EXPECT_FALSE(stream.muted);
}

TEST_F(PipeWire, NoSinkOfAnotherUnitOrWithoutAPlaceOnTheBus)
{
    ASSERT_TRUE(daemon.createSink(UsbSink("beta-port-3", "3")));
    // This sink has the right ids but no bus path; the next has the right path but neither ids nor
    // a USB bus. Neither may match.
    ASSERT_TRUE(daemon.createSink("node.name=beta-somewhere device.bus=usb device.vendor.id=0x7a51 "
                                  "device.product.id=0x1002 audio.rate=48000"));
    ASSERT_TRUE(daemon.createSink("node.name=not-usb audio.rate=48000 \"device.bus-path\"=\"pci-0000:00:14.0-usb-0:2:1.0\""));
    THostSide host;
    ASSERT_TRUE(ReadUntil([&](const THostSide &) { return daemon.nodeId("not-usb") != 0; }, host));
    // The wait looked for the last sink only after its own read, so host may be older than that
    // sink and is read afresh.
    host = Read();
    EXPECT_EQ(host.sources, std::vector<std::string>{"pipewire"});
    EXPECT_FALSE(host.matched);
    EXPECT_EQ(host.sink.kind, TSink::None);
}

TEST_F(PipeWire, VolumesOfTheSinkAndOfAStreamAndTheirChangesComeAsEvents)
{
    ASSERT_TRUE(daemon.createSink(UsbSink("beta", "2")));
    ASSERT_GT(daemon.playStream("beta", 48000, 16, 30, {"--volume", "0.5"}), 0);
    THostSide host;
    ASSERT_TRUE(ReadUntil([](const THostSide &h) { return h.streams.size() == 1 && h.streams[0].volume < 1.0; }, host));
    EXPECT_NEAR(host.streams[0].volume, 0.5, 1e-6);
    EXPECT_EQ(host.sink.volume, 1.0);

    // Told by the daemon, unasked: the view's descriptor becomes readable.
    ASSERT_TRUE(daemon.setProps(daemon.nodeId("beta"), "{ channelVolumes: [ 0.25, 0.25 ], mute: true }"));
    pollfd p = {view.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    // The event that woke the poll may be about something else, so the new volume is waited for.
    ASSERT_TRUE(ReadUntil([](const THostSide &h) { return h.sink.volume < 1.0; }, host));
    EXPECT_NEAR(host.sink.volume, 0.25, 1e-6);
    EXPECT_TRUE(host.sink.muted);
}

TEST_F(PipeWire, NoDaemonIsNoSourceAndADaemonThatStopsIsLostThenFoundAgain)
{
    ASSERT_TRUE(daemon.createSink(UsbSink("beta", "2")));
    THostSide host;
    ASSERT_TRUE(ReadUntil([](const THostSide &h) { return h.matched; }, host));

    daemon.stopDaemon();
    pollfd p = {view.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    // Dispatching goes on until the view reports the loss, for about 2 seconds at most.
    for (int i = 0; i < 100 && view.dispatch(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(view.connected());
    // The environment still points at this test's folder, so a PipeWire daemon of the machine's
    // own is not found instead.
    EXPECT_FALSE(view.connect());
    host = Read();
    EXPECT_TRUE(host.sources.empty());
    EXPECT_FALSE(host.matched);

    ASSERT_TRUE(daemon.startDaemon());
    // The sink went with the old daemon, lingering or not, and has to be made again. The view is
    // the same object, reconnected by Read.
    ASSERT_TRUE(daemon.createSink(UsbSink("beta", "2")));
    ASSERT_TRUE(ReadUntil([](const THostSide &h) { return h.matched; }, host));
    EXPECT_TRUE(view.connected());
}

} // namespace
