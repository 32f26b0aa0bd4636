// The monitor's own entry over libusb against an emulated Beta that plays, on a real X display:
// after a warm-up the device goes silent (its URBs never complete) or stays healthy, and over
// the next SPAN seconds this measures how long each tick of the window's timer holds the UI
// thread, and how fast the window answers _NET_WM_PING, as a window manager asks it whether the
// program still responds.
//   qelt_silent_bench silent|healthy|silent-before [SPAN_SECONDS [WARM_UP_SECONDS]]
// silent-before plays the cost the silent device had before a handle stopped asking after one
// timed-out transfer: a 250 ms timeout, and every request of a refresh waiting it out.
// Prints one line of key=value figures. It re-executes itself under umockdev-wrapper when
// started without it, and needs DISPLAY (QT_QPA_PLATFORM=xcb).
#include "Project1.h"
#include "SupportedModels.h"
#include "Unit1.h"
#include "emulated_bus.h"
#include "libusb_transport.h"
#include "served_models.h"
#include "tolvane_driver.h"
#include "usb_transport.h"
#include "win32_kernel.h"

#include <vcl.h>

#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The link of the pre-change driver stand-in: a timed-out transfer is reported as a plain
// failure, so the driver asks the device again on the next request of the same open, as it
// did before, and every request of a refresh waits out the whole timeout.
class EveryRequestWaits final : public qelt::driver::UsbTransport {
public:
    explicit EveryRequestWaits(qelt::driver::UsbTransport &inner) : inner_(inner) {}
    std::vector<qelt::driver::UsbDeviceId> enumerate() override { return inner_.enumerate(); }
    qelt::driver::UsbStatus open(const qelt::driver::UsbDeviceId &device,
                                 std::unique_ptr<qelt::driver::UsbDeviceLink> &link) override
    {
        const qelt::driver::UsbStatus status = inner_.open(device, link);
        if (status == qelt::driver::UsbStatus::Ok)
            link = std::make_unique<Link>(std::move(link));
        return status;
    }

private:
    class Link final : public qelt::driver::UsbDeviceLink {
    public:
        explicit Link(std::unique_ptr<qelt::driver::UsbDeviceLink> inner) : inner_(std::move(inner)) {}
        qelt::driver::UsbStatus control(const qelt::driver::UsbSetup &setup, std::uint8_t *data,
                                        std::size_t *transferred) override
        {
            const qelt::driver::UsbStatus status = inner_->control(setup, data, transferred);
            return status == qelt::driver::UsbStatus::Timeout ? qelt::driver::UsbStatus::Failed : status;
        }

    private:
        std::unique_ptr<qelt::driver::UsbDeviceLink> inner_;
    };
    qelt::driver::UsbTransport &inner_;
};

// A window manager's half of _NET_WM_PING, on an X connection of its own: finds this process's
// window by its title and _NET_WM_PID, sends it a ping every period on average (tagged with a
// serial in l[1], however many are unanswered) and times each reply, which the client sends to
// the root window. The gaps vary from half the period to one and a half: at a fixed period the
// pings would fall on the same phases of the 1 s ticks every time and sample a stall at a
// handful of points only.
class Pinger {
public:
    struct Ping {
        Clock::time_point sent;
        Clock::time_point answered;
        bool replied = false;
    };

    Pinger(std::string title, milliseconds period) : title_(std::move(title)), period_(period) {}
    ~Pinger()
    {
        stop();
        if (thread_.joinable())
            thread_.join();
    }

    void start() { thread_ = std::thread([this] { run(); }); }
    // Pings sent from then on are the measured ones.
    void measureFrom(Clock::time_point t) { from_.store(t.time_since_epoch().count()); }
    // No more pings after t; the pinger then waits for the replies still out and is done.
    void measureUntil(Clock::time_point t) { until_.store(t.time_since_epoch().count()); }
    void stop() { stopped_ = true; }
    bool done() const { return done_; }
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }

    // Valid after join().
    const std::vector<Ping> &pings() const { return pings_; }
    std::size_t firstMeasured() const { return firstMeasured_; }
    std::size_t endMeasured() const { return endMeasured_; }
    bool advertised() const { return advertised_; }
    const std::string &error() const { return error_; }

private:
    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }

    // The property's bytes, or empty.
    std::string property(xcb_window_t w, xcb_atom_t name, xcb_atom_t type)
    {
        xcb_get_property_reply_t *reply =
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, name, type, 0, 1024), nullptr);
        std::string value;
        if (reply && reply->type != XCB_ATOM_NONE)
            value.assign(static_cast<const char *>(xcb_get_property_value(reply)),
                         std::size_t(xcb_get_property_value_length(reply))); // in bytes
        std::free(reply);
        return value;
    }

    xcb_window_t findWindow()
    {
        const xcb_atom_t pidAtom = atom("_NET_WM_PID");
        const xcb_atom_t netName = atom("_NET_WM_NAME");
        const xcb_atom_t utf8 = atom("UTF8_STRING");
        const std::uint32_t pid = std::uint32_t(getpid());
        for (auto deadline = Clock::now() + std::chrono::seconds(20); Clock::now() < deadline && !stopped_;) {
            xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
            xcb_window_t found = XCB_WINDOW_NONE;
            if (tree) {
                const xcb_window_t *children = xcb_query_tree_children(tree);
                for (int i = 0; i < xcb_query_tree_children_length(tree) && found == XCB_WINDOW_NONE; ++i) {
                    const std::string owner = property(children[i], pidAtom, XCB_ATOM_CARDINAL);
                    if (owner.size() != 4 || std::memcmp(owner.data(), &pid, 4) != 0)
                        continue;
                    if (property(children[i], netName, utf8) == title_ ||
                        property(children[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING) == title_)
                        found = children[i];
                }
                std::free(tree);
            }
            if (found != XCB_WINDOW_NONE)
                return found;
            std::this_thread::sleep_for(milliseconds(50));
        }
        return XCB_WINDOW_NONE;
    }

    void send(xcb_window_t window, std::uint32_t serial)
    {
        xcb_client_message_event_t ping{};
        ping.response_type = XCB_CLIENT_MESSAGE;
        ping.format = 32;
        ping.window = window;
        ping.type = protocols_;
        ping.data.data32[0] = pingAtom_;
        ping.data.data32[1] = serial; // the timestamp's place: the client sends it back as it came
        ping.data.data32[2] = window;
        // No mask: the event goes to the client that made the window.
        xcb_send_event(c_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&ping));
        xcb_flush(c_);
    }

    void receive(xcb_window_t window)
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(c_)) {
            const auto now = Clock::now();
            if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                const auto *reply = reinterpret_cast<const xcb_client_message_event_t *>(event);
                // Every client's replies reach every pinger on the display; ours name our window.
                const std::uint32_t serial = reply->data.data32[1];
                if (reply->window == root_ && reply->type == protocols_ && reply->data.data32[0] == pingAtom_ &&
                    reply->data.data32[2] == window && serial < pings_.size() && !pings_[serial].replied) {
                    pings_[serial].answered = now;
                    pings_[serial].replied = true;
                }
            }
            std::free(event);
        }
    }

    void run()
    {
        struct Done {
            std::atomic<bool> &flag;
            ~Done() { flag = true; }
        } done{done_};
        int screenNumber = 0;
        c_ = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(c_)) {
            error_ = "no X display for the pinger";
            xcb_disconnect(c_);
            return;
        }
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c_));
        for (int i = 0; i < screenNumber; ++i)
            xcb_screen_next(&screens);
        root_ = screens.data->root;
        protocols_ = atom("WM_PROTOCOLS");
        pingAtom_ = atom("_NET_WM_PING");
        // The client sends its reply to the root window with StructureNotify and
        // SubstructureRedirect as the event mask. Redirect is the window manager's alone (with it
        // taken, the monitor's window would never be mapped): StructureNotify gets the replies.
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);

        const xcb_window_t window = findWindow();
        if (window == XCB_WINDOW_NONE) {
            error_ = "the window was not found on the display";
            xcb_disconnect(c_);
            return;
        }
        const std::string protocols = property(window, protocols_, XCB_ATOM_ATOM);
        for (std::size_t i = 0; i + 4 <= protocols.size(); i += 4) {
            xcb_atom_t a;
            std::memcpy(&a, protocols.data() + i, 4);
            advertised_ = advertised_ || a == pingAtom_;
        }

        const int fd = xcb_get_file_descriptor(c_);
        std::minstd_rand random(20261221);
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(period_).count();
        std::uniform_int_distribution<long long> micros(us / 2, us * 3 / 2);
        auto gap = [&micros](std::minstd_rand &r) { return std::chrono::microseconds(micros(r)); };
        auto next = Clock::now();
        bool sending = true;
        Clock::time_point lastAnswerWait{};
        while (!stopped_ && !xcb_connection_has_error(c_)) {
            const auto now = Clock::now();
            const Clock::rep until = until_.load();
            if (sending && until != 0 && now.time_since_epoch().count() >= until) {
                sending = false;
                lastAnswerWait = now + std::chrono::seconds(5);
            }
            if (sending && now >= next) {
                const Clock::rep from = from_.load();
                if (from != 0 && firstMeasured_ == kNone && now.time_since_epoch().count() >= from)
                    firstMeasured_ = pings_.size();
                pings_.push_back({now, {}, false});
                send(window, std::uint32_t(pings_.size() - 1));
                next += gap(random);
                if (next < now) // a late pinger keeps its rate rather than bursting
                    next = now + gap(random);
            }
            if (!sending) {
                if (endMeasured_ == kNone)
                    endMeasured_ = pings_.size();
                const std::size_t first = firstMeasured_ == kNone ? endMeasured_ : firstMeasured_;
                const bool answered = std::all_of(pings_.begin() + std::ptrdiff_t(first), pings_.end(),
                                                  [](const Ping &p) { return p.replied; });
                if (answered || now >= lastAnswerWait)
                    break;
            }
            // A reply read into xcb's queue while sending would not wake the poll.
            receive(window);
            const auto wait = std::max<Clock::duration>(Clock::duration::zero(),
                                                        sending ? next - Clock::now() : milliseconds(10));
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
            const timespec timeout{time_t(ns / 1000000000), long(ns % 1000000000)};
            pollfd p{fd, POLLIN, 0};
            ppoll(&p, 1, &timeout, nullptr);
            receive(window);
        }
        if (firstMeasured_ == kNone)
            firstMeasured_ = pings_.size();
        if (endMeasured_ == kNone)
            endMeasured_ = pings_.size();
        xcb_disconnect(c_);
    }

    static constexpr std::size_t kNone = std::size_t(-1);
    const std::string title_;
    const milliseconds period_;
    std::thread thread_;
    std::atomic<Clock::rep> from_{0}, until_{0};
    std::atomic<bool> stopped_{false}, done_{false};
    xcb_connection_t *c_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    xcb_atom_t protocols_ = XCB_ATOM_NONE, pingAtom_ = XCB_ATOM_NONE;
    std::vector<Ping> pings_;
    std::size_t firstMeasured_ = kNone, endMeasured_ = kNone;
    bool advertised_ = false;
    std::string error_;
};

// The q-quantile of sorted values, nearest rank.
double Quantile(const std::vector<double> &sorted, double q)
{
    if (sorted.empty())
        return 0;
    const std::size_t rank = std::size_t(std::ceil(q * double(sorted.size())));
    return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
}

struct Tick {
    Clock::time_point start, end;
};

} // namespace

int main(int argc, char **argv)
{
    if (!qelt::test::EnsureUmockdevPreload(argc, argv))
        return 1;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "silent" && mode != "healthy" && mode != "silent-before") {
        std::fprintf(stderr, "usage: %s silent|healthy|silent-before [SPAN_SECONDS [WARM_UP_SECONDS]]\n", argv[0]);
        return 2;
    }
    const int span = argc > 2 ? std::atoi(argv[2]) : 30;
    const int warmUp = argc > 3 ? std::atoi(argv[3]) : 5;
    setenv("QT_QPA_PLATFORM", "xcb", 1);

    qelt::test::EmulatedBus bus;
    qelt::test::Firmware &beta = bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "2", 2);
    beta.setRegister(0xA4, 0x04);
    beta.setRegister(0xA6, 0x01);
    beta.setRegister(0xA7, 0x02);

    // The monitor's composition, as programs/monitor.cpp makes it.
    const bool before = mode == "silent-before";
    qelt::libusb::LibusbTransport libusb(before ? milliseconds(250) : qelt::driver::kControlTimeout);
    EveryRequestWaits everyRequestWaits(libusb);
    qelt::driver::UsbTransport &transport = before ? static_cast<qelt::driver::UsbTransport &>(everyRequestWaits)
                                                   : static_cast<qelt::driver::UsbTransport &>(libusb);
    qelt::driver::TolvaneDriver driver(transport, ServedModels());
    qelt::winapi::installDriver(&driver);

    Pinger pinger(WindowTitle.c_str(), milliseconds(20));
    std::vector<Tick> ticks;
    Clock::time_point spanStart{}, spanEnd{};
    std::size_t setupsAtStart = 0, setupsAtEnd = 0;
    std::string failure;

    // The bench's own steps, on the UI thread between the window's ticks: a timer made before
    // the entry runs once the loop does, when the window exists.
    Application->Initialize();
    TTimer steps(nullptr);
    int step = 0;
    steps.Interval = 1;
    steps.OnTimer = [&](TObject *) {
        switch (step++) {
        case 0: {
            const TNotifyEvent tick = Form1->Timer1->OnTimer;
            Form1->Timer1->OnTimer = [tick, &ticks](TObject *sender) {
                const auto start = Clock::now();
                tick(sender);
                ticks.push_back({start, Clock::now()});
            };
            pinger.start();
            steps.Interval = unsigned(warmUp) * 1000;
            break;
        }
        case 1:
            if (!Device.IsConnected() || !Form1->lblCurrentFreq1->Enabled)
                failure = "the window does not show the emulated device playing after the warm-up";
            if (mode != "healthy")
                beta.setBehaviour(qelt::test::Behaviour::Silent);
            spanStart = Clock::now();
            setupsAtStart = beta.setups().size();
            pinger.measureFrom(spanStart);
            steps.Interval = unsigned(span) * 1000;
            break;
        case 2:
            spanEnd = Clock::now();
            setupsAtEnd = beta.setups().size();
            pinger.measureUntil(spanEnd);
            if (failure.empty() && !Device.IsConnected())
                failure = "the device is no longer shown present";
            if (failure.empty() && Form1->lblCurrentFreq1->Enabled == (mode != "healthy"))
                failure = mode == "healthy" ? "the healthy device's status is greyed" : "the silent device's status is not greyed";
            steps.Interval = 50;
            break;
        default:
            if (pinger.done()) {
                steps.Enabled = false;
                Form1->Close();
            }
        }
    };

    const int exitCode = ProjectMain();
    pinger.stop();
    pinger.join();
    qelt::winapi::installDriver(nullptr);
    if (exitCode != 0)
        return exitCode;
    if (failure.empty())
        failure = pinger.error();
    if (failure.empty() && !pinger.advertised())
        failure = "the window does not list _NET_WM_PING in WM_PROTOCOLS";

    // The UI thread's time inside the timer's handler, within the span.
    Clock::duration held{};
    double longest = 0;
    int ticksInSpan = 0;
    for (const Tick &t : ticks) {
        const auto from = std::max(t.start, spanStart), to = std::min(t.end, spanEnd);
        if (to > from)
            held += to - from;
        if (t.start >= spanStart && t.start < spanEnd) {
            ++ticksInSpan;
            longest = std::max(longest, Ms(t.end - t.start));
        }
    }
    const double wall = Ms(spanEnd - spanStart);

    std::vector<double> rtt;
    std::size_t unanswered = 0;
    for (std::size_t i = pinger.firstMeasured(); i < pinger.endMeasured(); ++i) {
        const Pinger::Ping &p = pinger.pings()[i];
        if (p.replied)
            rtt.push_back(Ms(p.answered - p.sent));
        else
            ++unanswered;
    }
    std::sort(rtt.begin(), rtt.end());
    if (failure.empty() && (rtt.empty() || unanswered != 0))
        failure = "pings went unanswered: " + std::to_string(unanswered) + " of " +
                  std::to_string(rtt.size() + unanswered);

    std::printf("mode=%s span_ms=%.0f ticks=%d handler_ms=%.1f blocked_share=%.4f longest_tick_ms=%.1f "
                "transfers_per_refresh=%.2f pings=%zu ping_p50_ms=%.2f ping_p95_ms=%.2f ping_max_ms=%.2f\n",
                mode.c_str(), wall, ticksInSpan, Ms(held), wall > 0 ? Ms(held) / wall : 0, longest,
                ticksInSpan > 0 ? double(setupsAtEnd - setupsAtStart) / ticksInSpan : 0, rtt.size(),
                Quantile(rtt, 0.5), Quantile(rtt, 0.95), rtt.empty() ? 0 : rtt.back());
    std::fflush(stdout);
    if (!failure.empty()) {
        std::fprintf(stderr, "%s: %s\n", argv[0], failure.c_str());
        return 1;
    }
    return 0;
}
