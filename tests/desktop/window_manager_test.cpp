// The main window under a window manager that offers maximize whatever the window asks (Openbox),
// on a virtual X screen of each test's own: maximized or minimized and then restored, the window
// is at its own bounds again and the form never took the window system's as its own; it cannot be
// sized below its designed client area. What the user does through the frame is asked for as a
// taskbar or pager asks, by client messages to the root window, and read back through an X
// connection of the test's own.
#include "RunTests.h"
#include "Unit1.h"

#include "simulated_stack.h"

#include <vcl/Testing.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kTitle[] = "Qelt USB Audio Infomation V1.2";
constexpr int kScreenWidth = 1280, kScreenHeight = 800;

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const Rect &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Rect &r)
{
    return os << r.width << " x " << r.height << " at " << r.left << ", " << r.top;
}

// A program started for the tests, ended with them (or with this process, however it ends).
pid_t Spawn(const std::vector<std::string> &argv, int keepFd = -1)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    for (int fd = 3; fd < 256; ++fd)
        if (fd != keepFd)
            close(fd);
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

void End(pid_t &pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = 0;
}

// Bounded, for a loaded two-core machine: a sanitized Qt may take seconds over what is quick.
constexpr auto kPatience = std::chrono::seconds(30);

/** The test's own view of the X server: what a pager or taskbar reads and asks for. */
class X {
public:
    explicit X(const std::string &display) : c_(xcb_connect(display.c_str(), nullptr))
    {
        if (xcb_connection_has_error(c_) == 0)
            root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~X() { xcb_disconnect(c_); }
    X(const X &) = delete;
    X &operator=(const X &) = delete;

    bool Connected() const { return root_ != 0; }

    xcb_atom_t Atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    /** A property's 32-bit items (or its bytes, for an 8-bit one, in `bytes`). */
    std::vector<uint32_t> Property(xcb_window_t window, xcb_atom_t property, std::string *bytes = nullptr)
    {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
        std::vector<uint32_t> items;
        if (reply != nullptr) {
            const int length = xcb_get_property_value_length(reply);
            const auto *value = static_cast<const char *>(xcb_get_property_value(reply));
            if (reply->format == 32 && length >= 4) {
                items.resize(static_cast<std::size_t>(length) / 4);
                std::memcpy(items.data(), value, items.size() * 4);
            } else if (reply->format == 8 && bytes != nullptr && length > 0) {
                bytes->assign(value, static_cast<std::size_t>(length));
            }
        }
        std::free(reply);
        return items;
    }

    /** Whether a window manager runs its loop: it names its check window on the root early in its
     * start, but a window mapped before it takes requests may stay unmapped for good (Openbox
     * drops the request). A window of the test's own, once managed, says it does. */
    bool Managed()
    {
        if (Property(root_, Atom("_NET_SUPPORTING_WM_CHECK")).empty())
            return false;
        if (probe_ == 0) {
            probe_ = xcb_generate_id(c_);
            xcb_create_window(c_, XCB_COPY_FROM_PARENT, probe_, root_, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                              XCB_COPY_FROM_PARENT, 0, nullptr);
        }
        for (const uint32_t window : Property(root_, Atom("_NET_CLIENT_LIST")))
            if (window == probe_) {
                xcb_destroy_window(c_, probe_);
                xcb_flush(c_);
                return true;
            }
        // Asked again now and then, until it is taken.
        if (looks_++ % 10 == 0) {
            xcb_unmap_window(c_, probe_);
            xcb_map_window(c_, probe_);
            xcb_flush(c_);
        }
        return false;
    }

    /** The managed window with that title, or 0. */
    xcb_window_t Find(const std::string &title)
    {
        for (const uint32_t window : Property(root_, Atom("_NET_CLIENT_LIST"))) {
            std::string name;
            Property(window, Atom("_NET_WM_NAME"), &name);
            if (name == title)
                return window;
        }
        return 0;
    }

    /** The titles of the managed windows, for a message. */
    std::string Titles()
    {
        std::string titles;
        for (const uint32_t window : Property(root_, Atom("_NET_CLIENT_LIST"))) {
            std::string name;
            Property(window, Atom("_NET_WM_NAME"), &name);
            titles += "'" + name + "' (WM_STATE " + std::to_string(WmState(window)) + ") ";
        }
        return titles.empty() ? "none" : titles;
    }

    /** The client area on the screen. */
    Rect Client(xcb_window_t window)
    {
        Rect rect;
        xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr);
        xcb_translate_coordinates_reply_t *at =
            xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, window, root_, 0, 0), nullptr);
        if (geometry != nullptr && at != nullptr)
            rect = {at->dst_x, at->dst_y, geometry->width, geometry->height};
        std::free(geometry);
        std::free(at);
        return rect;
    }

    /** The window with the frame the window manager put around it: the child of the root that
     * holds it. */
    Rect Outer(xcb_window_t window)
    {
        xcb_window_t frame = window;
        for (;;) {
            xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, frame), nullptr);
            if (tree == nullptr)
                return {};
            const xcb_window_t parent = tree->parent;
            std::free(tree);
            if (parent == root_ || parent == XCB_WINDOW_NONE)
                break;
            frame = parent;
        }
        Rect rect;
        if (xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, frame), nullptr)) {
            rect = {g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width};
            std::free(g);
        }
        return rect;
    }

    bool HasState(xcb_window_t window, const char *state)
    {
        const xcb_atom_t atom = Atom(state);
        for (const uint32_t item : Property(window, Atom("_NET_WM_STATE")))
            if (item == atom)
                return true;
        return false;
    }

    /** ICCCM's WM_STATE: 1 normal, 3 iconic. */
    uint32_t WmState(xcb_window_t window)
    {
        const std::vector<uint32_t> items = Property(window, Atom("WM_STATE"));
        return items.empty() ? 0 : items[0];
    }

    /** The least size in WM_NORMAL_HINTS, or 0 x 0 when it gives none. */
    std::pair<int, int> MinimumSize(xcb_window_t window)
    {
        const std::vector<uint32_t> hints = Property(window, XCB_ATOM_WM_NORMAL_HINTS);
        const uint32_t pMinSize = 1u << 4;
        if (hints.size() < 7 || (hints[0] & pMinSize) == 0)
            return {0, 0};
        return {static_cast<int>(hints[5]), static_cast<int>(hints[6])};
    }

    /** A client message to the window manager about window, as EWMH has pagers send them. */
    void Ask(xcb_window_t window, const char *type, std::vector<uint32_t> data)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = Atom(type);
        data.resize(5);
        for (std::size_t i = 0; i < 5; ++i)
            event.data.data32[i] = data[i];
        xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char *>(&event));
        xcb_flush(c_);
    }

    /** The two maximized states added (1) or removed (0), as a pager (source 2) asks. */
    void Maximize(xcb_window_t window, bool on)
    {
        Ask(window, "_NET_WM_STATE",
            {on ? 1u : 0u, Atom("_NET_WM_STATE_MAXIMIZED_VERT"), Atom("_NET_WM_STATE_MAXIMIZED_HORZ"), 2});
    }
    void Minimize(xcb_window_t window) { Ask(window, "WM_CHANGE_STATE", {3}); }
    void Activate(xcb_window_t window) { Ask(window, "_NET_ACTIVE_WINDOW", {2, XCB_CURRENT_TIME, 0}); }

    /** A request to size the client area, as another program may make it; the window manager
     * decides what it gets. */
    void RequestSize(xcb_window_t window, int width, int height)
    {
        const uint32_t values[] = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
        xcb_configure_window(c_, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
        xcb_flush(c_);
    }

private:
    xcb_connection_t *c_;
    xcb_window_t root_ = 0;
    xcb_window_t probe_ = 0;
    int looks_ = 0;
};

std::string display;
pid_t openbox = 0;

// For a message: whether the window manager still runs.
std::string WindowManagerState()
{
    int status = 0;
    const pid_t ended = waitpid(openbox, &status, WNOHANG);
    if (ended == 0)
        return "Openbox runs";
    return ended == openbox ? "Openbox ended with status " + std::to_string(status) : "Openbox is gone";
}

// Qt's widget of the main form, for the window state Qt has taken in.
QWidget *Widget()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->windowTitle() == QString::fromUtf8(kTitle))
            return widget;
    return nullptr;
}

Rect OwnBounds()
{
    return {Form1->Left, Form1->Top, Form1->Width, Form1->Height};
}

class UnderOpenbox : public qelt::test::SimulatedStackTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.Connected()) << "no connection to " << display;
        Application->CreateForm(__classid(TForm1), &Form1);
        ASSERT_NE(Form1, nullptr);
        Form1->Show();
        // Framed, where the layout puts it, and Qt has seen the frame.
        ASSERT_TRUE(WaitFor([&] {
            window = x.Find(kTitle);
            return window != 0 && x.WmState(window) == 1 && x.Outer(window) == kDesigned &&
                   Widget() != nullptr && Widget()->size() == QSize(x.Client(window).width, x.Client(window).height);
        })) << "the window did not open at " << kDesigned << " (it is at " << x.Outer(window)
            << "; the window manager lists " << x.Titles() << "; " << WindowManagerState() << ")";
        EXPECT_EQ(OwnBounds(), kDesigned);
    }
    void TearDown() override
    {
        delete Form1;
        Form1 = nullptr;
    }

    // Runs the loop until done says so; false when it did not within kPatience. each runs after
    // every look. The loop handles each message as it comes, as the program's does: one that
    // waited for the next look would come with those after it, and the window would see a later
    // state of the window system than the program does.
    bool WaitFor(const std::function<bool()> &done, const std::function<void()> &each = {})
    {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        bool met = false;
        QEventLoop loop;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (each)
                each();
            met = done();
            if (met || std::chrono::steady_clock::now() > deadline)
                loop.quit();
        });
        look.start(10);
        loop.exec();
        return met;
    }

    // The window system's client area and Qt's agree: Qt has taken in the last change.
    bool QtCaughtUp()
    {
        const Rect client = x.Client(window);
        return Widget() != nullptr && Widget()->size() == QSize(client.width, client.height);
    }

    // The designed outer bounds (Unit1.dfm).
    static constexpr Rect kDesigned{762, 167, 424, 151};
    X x{display};
    xcb_window_t window = 0;
};

struct Leave {
    const char *name;
    std::function<void(X &, xcb_window_t)> leave, comeBack;
    std::function<bool(X &, xcb_window_t)> left; // as the window manager has it
    std::function<bool(const QWidget &)> qtLeft;  // as Qt has taken it in
};

struct Sizing {
    const char *name;
    int width = 0, height = 0; // a client area the user gave the window first; 0: as designed
};

void PrintTo(const std::tuple<Leave, Sizing> &c, std::ostream *os)
{
    *os << std::get<0>(c).name << "/" << std::get<1>(c).name;
}

class LeavingNormal : public UnderOpenbox, public testing::WithParamInterface<std::tuple<Leave, Sizing>> {};

TEST_P(LeavingNormal, TheWindowComesBackAtTheFormsOwnBoundsWhichNeverWereTheWindowSystems)
{
    const auto &[how, sizing] = GetParam();
    if (sizing.width > 0) {
        x.RequestSize(window, sizing.width, sizing.height);
        ASSERT_TRUE(WaitFor([&] {
            const Rect client = x.Client(window);
            return client.width == sizing.width && client.height == sizing.height && QtCaughtUp();
        })) << "the window is " << x.Client(window);
    }
    // A normal window's bounds, frame included, are the form's own.
    const Rect own = x.Outer(window);
    ASSERT_TRUE(WaitFor([&] { return OwnBounds() == own; })) << OwnBounds() << "; the window is " << own;

    std::vector<Rect> taken; // every other value the form's bounds took meanwhile
    const auto watch = [&] {
        if (OwnBounds() != own && (taken.empty() || taken.back() != OwnBounds()))
            taken.push_back(OwnBounds());
    };
    how.leave(x, window);
    ASSERT_TRUE(WaitFor([&] { return how.left(x, window) && Widget() && how.qtLeft(*Widget()) && QtCaughtUp(); }, watch))
        << "the window did not leave the normal state; it is " << x.Outer(window);
    how.comeBack(x, window);
    // Once Qt has the window normal again, what the layer did about it has been asked of the
    // window manager: the window then settles where that put it.
    ASSERT_TRUE(WaitFor(
        [&] {
            return !how.left(x, window) && x.WmState(window) == 1 && Widget() && !how.qtLeft(*Widget()) &&
                   x.Outer(window) == own && QtCaughtUp();
        },
        watch))
        << "back to normal, the window is " << x.Outer(window) << "; before it was " << own;
    for (const Rect &r : taken)
        ADD_FAILURE() << "the form took " << r << " as its own bounds";
    EXPECT_EQ(OwnBounds(), own);
    // The client area is what the frame leaves, on the screen and in the form.
    const Rect client = x.Client(window);
    const std::vector<uint32_t> frame = x.Property(window, x.Atom("_NET_FRAME_EXTENTS")); // left, right, top, bottom
    ASSERT_EQ(frame.size(), 4u);
    EXPECT_EQ(client, (Rect{own.left + int(frame[0]), own.top + int(frame[2]), own.width - int(frame[0] + frame[1]),
                            own.height - int(frame[2] + frame[3])}));
    EXPECT_EQ(Form1->ClientWidth, client.width);
    EXPECT_EQ(Form1->ClientHeight, client.height);
}

const Leave kLeaves[] = {
    {"Maximized", [](X &x, xcb_window_t w) { x.Maximize(w, true); }, [](X &x, xcb_window_t w) { x.Maximize(w, false); },
     [](X &x, xcb_window_t w) {
         return x.HasState(w, "_NET_WM_STATE_MAXIMIZED_VERT") && x.HasState(w, "_NET_WM_STATE_MAXIMIZED_HORZ") &&
                x.Outer(w).width == kScreenWidth;
     },
     [](const QWidget &widget) { return widget.isMaximized(); }},
    {"Minimized", [](X &x, xcb_window_t w) { x.Minimize(w); }, [](X &x, xcb_window_t w) { x.Activate(w); },
     [](X &x, xcb_window_t w) { return x.WmState(w) == 3; }, [](const QWidget &widget) { return widget.isMinimized(); }},
};

INSTANTIATE_TEST_SUITE_P(
    Openbox, LeavingNormal,
    testing::Combine(testing::ValuesIn(kLeaves), testing::Values(Sizing{"AsDesigned"}, Sizing{"MadeLarger", 600, 300})),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

TEST_F(UnderOpenbox, TheWindowCannotBeMadeSmallerThanItsDesignedClientArea)
{
    // The layout's 424 x 151 less the frame it was designed with (8 at the sides and the bottom, 31
    // at the top).
    const std::pair<int, int> designed{408, 112};
    EXPECT_EQ(x.MinimumSize(window), designed);
    const Rect before = x.Client(window);
    x.RequestSize(window, 200, 60);
    ASSERT_TRUE(WaitFor([&] { return x.Client(window) != before && QtCaughtUp(); }))
        << "the window manager left the window at " << before;
    const Rect after = x.Client(window);
    EXPECT_EQ(std::make_pair(after.width, after.height), designed);
    EXPECT_EQ(std::make_pair(int(Form1->ClientWidth), int(Form1->ClientHeight)), designed);
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest's discovery at build time) needs no display.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();

    std::string home = (std::filesystem::temp_directory_path() / "qelt-openbox-XXXXXX").string();
    int pipeFds[2];
    if (mkdtemp(home.data()) == nullptr || pipe(pipeFds) != 0)
        return 1;
    pid_t xvfb = Spawn({QELT_XVFB, "-displayfd", std::to_string(pipeFds[1]), "-screen", "0",
                        std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24", "-nolisten", "tcp"},
                       pipeFds[1]);
    close(pipeFds[1]);
    // The number, then a new line; the pipe stays open meanwhile, or Xvfb could not end its line.
    std::string number;
    char c = 0;
    while (read(pipeFds[0], &c, 1) == 1 && c != '\n')
        number += c;
    if (number.empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        End(xvfb);
        return 1;
    }
    display = ":" + number;
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    // The test's X server has no session bus, and a desktop's is not the test's: none named, D-Bus
    // would try to start one for the display.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);

    // The display is named before every way in to it is ready: try until a client gets in, and
    // the window manager has taken the screen.
    bool managed = false;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!managed && std::chrono::steady_clock::now() < deadline) {
        X x(display);
        // With the distribution's settings, whatever the user's, and a log of its own.
        if (x.Connected() && openbox == 0)
            openbox = Spawn({"env", "XDG_CONFIG_HOME=" + home, "XDG_CACHE_HOME=" + home, QELT_OPENBOX, "--sm-disable"});
        while (x.Connected() && !(managed = x.Managed()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!x.Connected())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    int status = 1;
    if (!managed) {
        std::fprintf(stderr, "Openbox did not manage %s\n", display.c_str());
    } else {
        Application->Initialize();
        status = qelt::test::RunTests();
    }
    End(openbox);
    End(xvfb);
    close(pipeFds[0]);
    std::filesystem::remove_all(home);
    return status;
}
