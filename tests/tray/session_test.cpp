// qelt-tray as a desktop meets it: on a D-Bus session of the test's own, where the test is the
// StatusNotifierWatcher (the host's side of the notification area) and the notification server,
// on a virtual X screen, with the device emulated under umockdev. The item and its menu are read
// and driven over the real protocols: org.kde.StatusNotifierItem and com.canonical.dbusmenu.
#include "RunTests.h"
#include "tray_host.h"
#include "SupportedModels.h"
#include "emulated_bus.h"
#include "pipewire_daemon.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using qelt::test::EmulatedBus;
using qelt::test::Firmware;
using qelt::test::Host;
using qelt::test::Signals;
using namespace std::chrono_literals;

// Long enough for a loaded machine; the waits end as soon as what they wait for is there.
const auto kPatience = 20s;

std::string display;
// The test's own session bus, where it is the host; a PipeWire daemon's environment names another.
std::string sessionBus;

bool WaitFor(const std::function<bool()> &done, std::chrono::milliseconds within = kPatience)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A child with standard error in a pipe of the test's, and the rest of its descriptors closed.
struct Child {
    pid_t pid = 0;
    int err = -1;
    int status = -1;

    // keepFd stays open in the child; without errors, its standard error goes nowhere.
    void Start(const std::vector<std::string> &argv, const std::vector<std::string> &env, int keepFd = -1,
               bool errors = true)
    {
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return;
        std::vector<char *> args, envp;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        // The test's environment, with env's variables in place of the test's own.
        std::map<std::string, std::string> variables;
        for (char **e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            variables[entry.substr(0, entry.find('='))] = entry;
        }
        for (const std::string &e : env)
            variables[e.substr(0, e.find('='))] = e;
        std::vector<std::string> all;
        for (const auto &[name, entry] : variables)
            all.push_back(entry);
        for (const std::string &e : all)
            envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(errors ? pipeFds[1] : null, 2);
            for (int fd = 3; fd < 256; ++fd)
                if (fd != keepFd)
                    close(fd);
            execve(args[0], args.data(), envp.data());
            _exit(127);
        }
        close(pipeFds[1]);
        err = pipeFds[0];
    }
    // Standard error, once the child has ended.
    std::string Errors()
    {
        std::string text;
        char buffer[512];
        ssize_t got;
        while (err >= 0 && (got = read(err, buffer, sizeof buffer)) > 0)
            text.append(buffer, std::size_t(got));
        return text;
    }
    bool Ended(std::chrono::milliseconds within)
    {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (status < 0) {
            int s = 0;
            if (waitpid(pid, &s, WNOHANG) == pid)
                status = s;
            else if (std::chrono::steady_clock::now() > deadline)
                return false;
            else
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }
    void Stop()
    {
        if (pid > 0 && status < 0) {
            kill(pid, SIGTERM);
            if (!Ended(5s)) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        if (err >= 0)
            close(err);
        err = -1;
        pid = 0;
    }
};

Host *host;

// One item of the menu's layout: its id and properties.
struct MenuItem {
    int id = 0;
    QVariantMap properties;
    QString Label() const { return properties.value(QStringLiteral("label")).toString(); }
    int Toggle() const { return properties.value(QStringLiteral("toggle-state"), -1).toInt(); }
};

// com.canonical.dbusmenu's layout, (ia{sv}av), one level below the root.
std::vector<MenuItem> Children(const QDBusArgument &layout)
{
    std::vector<MenuItem> items;
    int id = 0;
    QVariantMap properties;
    layout.beginStructure();
    layout >> id >> properties;
    layout.beginArray();
    while (!layout.atEnd()) {
        QDBusVariant child;
        layout >> child;
        const QDBusArgument item = child.variant().value<QDBusArgument>();
        MenuItem made;
        item.beginStructure();
        item >> made.id >> made.properties;
        item.endStructure();
        items.push_back(made);
    }
    layout.endArray();
    layout.endStructure();
    return items;
}

// The pictures of an IconPixmap, a(iiay): width, height and ARGB32 bytes in network order.
struct Pixmap {
    int width = 0, height = 0;
    QByteArray argb;
    bool operator==(const Pixmap &) const = default;
};
std::vector<Pixmap> Pixmaps(const QDBusArgument &list)
{
    std::vector<Pixmap> pixmaps;
    list.beginArray();
    while (!list.atEnd()) {
        Pixmap p;
        list.beginStructure();
        list >> p.width >> p.height >> p.argb;
        list.endStructure();
        pixmaps.push_back(p);
    }
    list.endArray();
    return pixmaps;
}

std::string Read(const std::string &path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The X server's view: the monitor's windows, found by their class as the indicator finds them.
class X {
public:
    X() : c_(xcb_connect(display.c_str(), nullptr)) {}
    ~X() { xcb_disconnect(c_); }
    X(const X &) = delete;
    X &operator=(const X &) = delete;

    xcb_window_t Root() const { return xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root; }
    // The root's children, bottom of the stack first.
    std::vector<xcb_window_t> Stack()
    {
        std::vector<xcb_window_t> windows;
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, Root()), nullptr);
        if (tree != nullptr) {
            const xcb_window_t *children = xcb_query_tree_children(tree);
            windows.assign(children, children + xcb_query_tree_children_length(tree));
            std::free(tree);
        }
        return windows;
    }
    std::string Class(xcb_window_t window)
    {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr);
        std::string value;
        if (reply != nullptr) {
            value.assign(static_cast<const char *>(xcb_get_property_value(reply)),
                         std::size_t(xcb_get_property_value_length(reply)));
            std::free(reply);
        }
        return value.substr(0, value.find('\0'));
    }
    bool Viewable(xcb_window_t window)
    {
        xcb_get_window_attributes_reply_t *a =
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr);
        const bool viewable = a != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        return viewable;
    }
    std::vector<xcb_window_t> Monitors()
    {
        std::vector<xcb_window_t> found;
        for (xcb_window_t w : Stack())
            if (Class(w) == "qelt-monitor" && Viewable(w))
                found.push_back(w);
        return found;
    }
    pid_t Pid(xcb_window_t window)
    {
        const char name[] = "_NET_WM_PID";
        xcb_intern_atom_reply_t *atom =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, sizeof name - 1, name), nullptr);
        pid_t pid = 0;
        if (atom != nullptr) {
            xcb_get_property_reply_t *reply = xcb_get_property_reply(
                c_, xcb_get_property(c_, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
            if (reply != nullptr && xcb_get_property_value_length(reply) == 4)
                pid = pid_t(*static_cast<const uint32_t *>(xcb_get_property_value(reply)));
            std::free(reply);
            std::free(atom);
        }
        return pid;
    }
    // A window of the test's own, mapped on top of the others.
    xcb_window_t Cover()
    {
        const xcb_window_t w = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, Root(), 0, 0, 1280, 800, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(c_, w);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        return w;
    }

private:
    xcb_connection_t *c_;
};

const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");

class TraySession : public testing::Test {
protected:
    void SetUp() override
    {
        host->Forget();
        home = (std::filesystem::temp_directory_path() / "qelt-tray-XXXXXX").string();
        ASSERT_NE(mkdtemp(home.data()), nullptr);
        autostart = home + "/config/autostart/qelt-tray.desktop";
    }
    void TearDown() override
    {
        tray.Stop();
        X x;
        for (xcb_window_t w : x.Monitors())
            if (pid_t pid = x.Pid(w); pid > 0)
                kill(pid, SIGTERM);
        std::filesystem::remove_all(home);
    }

    Firmware &PlugBeta(std::uint8_t flags, std::uint8_t rate = 0x04, std::uint8_t depth = 0x02)
    {
        Firmware &firmware = usb.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "2", 2);
        firmware.setRegisters({{0xA4, rate}, {0xA6, flags}, {0xA7, depth}});
        return firmware;
    }

    // Starts the indicator and waits for its item to register with the watcher.
    void Start()
    {
        tray.Start({QELT_TRAY_PROGRAM}, {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config", "QT_QPA_PLATFORM=xcb",
                                         "DBUS_SESSION_BUS_ADDRESS=" + sessionBus});
        ASSERT_TRUE(WaitFor([&] { return !host->Item().isEmpty(); })) << "the item never registered";
        item = host->Item();
        QDBusConnection bus = QDBusConnection::sessionBus();
        itemSignals.Follow(bus, item);
        menu = Property("Menu").value<QDBusObjectPath>().path();
        ASSERT_FALSE(menu.isEmpty());
    }

    QVariant Property(const char *name)
    {
        QDBusMessage get = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << kItemInterface << QLatin1String(name);
        const QDBusMessage reply = QDBusConnection::sessionBus().call(get);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << name << ": " << reply.errorMessage().toStdString();
        return reply.arguments().isEmpty() ? QVariant() : reply.arguments()[0].value<QDBusVariant>().variant();
    }
    // The tooltip's title, where Qt puts the hint.
    QString ToolTip()
    {
        const QDBusArgument tip = Property("ToolTip").value<QDBusArgument>();
        QString icon, title, text;
        tip.beginStructure();
        tip >> icon;
        Pixmaps(tip);
        tip >> title >> text;
        tip.endStructure();
        return title;
    }
    std::vector<Pixmap> Icon() { return Pixmaps(Property("IconPixmap").value<QDBusArgument>()); }
    // A round trip to the item: whatever it sent before answering has been handled.
    void Settle()
    {
        Property("Status");
        QCoreApplication::processEvents();
    }

    QDBusMessage MenuCall(const char *method, const QList<QVariant> &args)
    {
        QDBusMessage call =
            QDBusMessage::createMethodCall(item, menu, kMenuInterface, QLatin1String(method));
        call.setArguments(args);
        return QDBusConnection::sessionBus().call(call);
    }
    // What a host does when the user opens the menu: AboutToShow, then the layout.
    std::vector<MenuItem> OpenMenu()
    {
        MenuCall("AboutToShow", {0});
        const QDBusMessage reply = MenuCall("GetLayout", {0, -1, QStringList()});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        if (reply.arguments().size() < 2)
            return {};
        return Children(reply.arguments()[1].value<QDBusArgument>());
    }
    MenuItem Find(const std::vector<MenuItem> &items, const char *label)
    {
        for (const MenuItem &i : items)
            if (i.Label() == QLatin1String(label))
                return i;
        ADD_FAILURE() << "no item " << label;
        return {};
    }
    void Choose(const char *label)
    {
        const MenuItem chosen = Find(OpenMenu(), label);
        const QDBusMessage reply = MenuCall(
            "Event", {chosen.id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), uint(0)});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }
    // Waits until the indicator has refreshed count more times: each refresh reads the four
    // registers after writing one.
    bool Refreshes(Firmware &firmware, int count)
    {
        const std::size_t seen = firmware.setups().size();
        return WaitFor([&] { return firmware.setups().size() >= seen + std::size_t(count) * 5; });
    }

    EmulatedBus usb;
    Child tray;
    std::string home, autostart;
    QString item, menu;
    Signals itemSignals;
};

TEST_F(TraySession, TheItemShowsEachReadingAndStaysStillWhileItDoesNotChange)
{
    Firmware &beta = PlugBeta(0x01);
    Start();
    EXPECT_EQ(Property("Status").toString(), "Active");
    EXPECT_EQ(Property("Title").toString(), "qelt-tray");
    EXPECT_EQ(Property("Id").toString(), "qelt-tray");
    const QString pcm = "Beta Audio device is available. Playing, PCM, 176.4 kHz, 32 bits";
    ASSERT_TRUE(WaitFor([&] { return ToolTip() == pcm; })) << ToolTip().toStdString();
    // Every size from 16 to 64 pixels, each drawn for its size.
    std::vector<int> sizes;
    for (const Pixmap &p : Icon()) {
        sizes.push_back(p.width);
        EXPECT_EQ(p.argb.size(), p.width * p.height * 4);
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 20, 24, 32, 40, 48, 64}));
    const std::vector<Pixmap> playing = Icon();

    // Refreshes that read the same change nothing the host is told of. What the change to this
    // reading made the item say has come by the reply to a call made after it (a connection's
    // messages arrive in order).
    ASSERT_TRUE(Refreshes(beta, 1));
    Settle();
    itemSignals.names.clear();
    ASSERT_TRUE(Refreshes(beta, 2));
    Settle();
    EXPECT_TRUE(itemSignals.names.empty()) << itemSignals.names.front().toStdString();
    EXPECT_EQ(Icon(), playing);

    struct Step {
        const char *what;
        std::initializer_list<std::pair<std::uint16_t, std::uint8_t>> registers;
        const char *tip;
    };
    const Step steps[] = {
        {"muted", {{0xA6, 0x05}}, "Beta Audio device is available. Mute"},
        {"DoP", {{0xA6, 0x03}, {0xA4, 0x01}}, "Beta Audio device is available. Playing, DSD (DoP), DSD128"},
        {"idle", {{0xA6, 0x00}}, "Beta Audio device is available. Idle"},
    };
    std::vector<std::vector<Pixmap>> icons = {playing};
    for (const Step &s : steps) {
        itemSignals.names.clear();
        beta.setRegisters(s.registers);
        ASSERT_TRUE(WaitFor([&] { return ToolTip() == s.tip; })) << s.what << ": " << ToolTip().toStdString();
        ASSERT_TRUE(WaitFor([&] { return itemSignals.Count("NewToolTip") == 1 && itemSignals.Count("NewIcon") == 1; }))
            << s.what;
        for (const std::vector<Pixmap> &before : icons)
            EXPECT_NE(Icon(), before) << s.what;
        icons.push_back(Icon());
        // And again nothing while it stays.
        ASSERT_TRUE(Refreshes(beta, 1));
        Settle();
        EXPECT_EQ(itemSignals.Count("NewToolTip"), 1) << s.what;
        EXPECT_EQ(itemSignals.Count("NewIcon"), 1) << s.what;
        EXPECT_EQ(itemSignals.Count("NewTitle") + itemSignals.Count("NewStatus"), 0) << s.what;
    }
    usb.unplug(beta);
    ASSERT_TRUE(WaitFor([&] { return ToolTip() == "No USB Audio device"; })) << ToolTip().toStdString();
    EXPECT_TRUE(host->notices.empty()) << "notices are off unless chosen";
}

TEST_F(TraySession, NoticesWhenChosenOnePerChange)
{
    Firmware &beta = PlugBeta(0x01);
    Start();
    ASSERT_TRUE(WaitFor([&] { return ToolTip().startsWith("Beta"); }));
    std::vector<MenuItem> items = OpenMenu();
    EXPECT_EQ(Find(items, "_Notify on change").Toggle(), 0);
    Choose("_Notify on change");
    ASSERT_TRUE(WaitFor([&] { return Find(OpenMenu(), "_Notify on change").Toggle() == 1; }));
    ASSERT_TRUE(Refreshes(beta, 2));
    EXPECT_TRUE(host->notices.empty()) << "the reading when notices were chosen is no change";

    beta.setRegisters({{0xA6, 0x05}});
    ASSERT_TRUE(WaitFor([&] { return host->notices.size() == 1; }));
    EXPECT_EQ(host->notices[0].app, "qelt-tray");
    EXPECT_EQ(host->notices[0].summary, "Qelt USB Audio");
    EXPECT_EQ(host->notices[0].body, "Beta Audio device is available. Mute");
    ASSERT_TRUE(Refreshes(beta, 2));
    Settle();
    EXPECT_EQ(host->notices.size(), 1u);

    beta.setRegisters({{0xA6, 0x01}});
    ASSERT_TRUE(WaitFor([&] { return host->notices.size() == 2; }));
    EXPECT_EQ(host->notices[1].body, "Beta Audio device is available. Playing, PCM, 176.4 kHz, 32 bits");
    // The new notice takes the old one's place rather than piling up.
    EXPECT_EQ(host->notices[1].replaces, 1u);
    // Notices are a notification server's, not the item's: it keeps telling the reading.
    EXPECT_EQ(Property("Status").toString(), "Active");
    EXPECT_EQ(ToolTip(), "Beta Audio device is available. Playing, PCM, 176.4 kHz, 32 bits");

    Choose("_Notify on change");
    ASSERT_TRUE(WaitFor([&] { return Find(OpenMenu(), "_Notify on change").Toggle() == 0; }));
    beta.setRegisters({{0xA6, 0x00}});
    ASSERT_TRUE(WaitFor([&] { return ToolTip().endsWith("Idle"); }));
    ASSERT_TRUE(Refreshes(beta, 1));
    EXPECT_EQ(host->notices.size(), 2u);
}

TEST_F(TraySession, StartAtLoginWritesTheEntryAndRemovesItAgain)
{
    PlugBeta(0x01);
    Start();
    EXPECT_EQ(Find(OpenMenu(), "Start at _login").Toggle(), 0);
    EXPECT_FALSE(std::filesystem::exists(home + "/config")) << "nothing is written unless chosen";
    Choose("Start at _login");
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(autostart); }));
    const std::string entry = Read(autostart);
    EXPECT_NE(entry.find("Exec=\"" + std::filesystem::canonical(QELT_TRAY_PROGRAM).string() + "\"\n"),
              std::string::npos)
        << entry;
    EXPECT_EQ(Find(OpenMenu(), "Start at _login").Toggle(), 1);
    // Real desktops read the entry with the distribution's own rules.
    EXPECT_EQ(std::system(("desktop-file-validate '" + autostart + "'").c_str()), 0);

    Choose("Start at _login");
    ASSERT_TRUE(WaitFor([&] { return !std::filesystem::exists(autostart); }));
    EXPECT_EQ(Find(OpenMenu(), "Start at _login").Toggle(), 0);
    // Made by hand meanwhile: the menu shows it as it opens.
    std::filesystem::create_directories(home + "/config/autostart");
    std::ofstream(autostart) << "[Desktop Entry]\nType=Application\nName=x\nExec=qelt-tray\n";
    EXPECT_EQ(Find(OpenMenu(), "Start at _login").Toggle(), 1);
}

TEST_F(TraySession, OpenTheMonitorStartsItOnceThenBringsItToTheFront)
{
    PlugBeta(0x01);
    Start();
    X x;
    ASSERT_TRUE(x.Monitors().empty());
    Choose("_Open the monitor");
    ASSERT_TRUE(WaitFor([&] { return x.Monitors().size() == 1; })) << "no monitor window came";
    const xcb_window_t monitor = x.Monitors().front();
    x.Cover();
    ASSERT_NE(x.Stack().back(), monitor);
    Choose("_Open the monitor");
    ASSERT_TRUE(WaitFor([&] { return x.Stack().back() == monitor; })) << "the monitor's window stayed below";
    EXPECT_EQ(x.Monitors().size(), 1u) << "a second monitor was started";
}

TEST_F(TraySession, TheTooltipGivesTheSignalPathWherePipeWireTellsIt)
{
    // A PipeWire daemon of the test's own (its bus is not the test's), a sink that carries the
    // Beta's USB properties at 48 kHz and a stream at 44.1 kHz into it: the way resamples.
    qelt::test::PipeWireDaemon daemon;
    ASSERT_EQ(daemon.failure(), "");
    const std::string sink = "alsa_output.usb-Qelt_Beta-00.analog-stereo";
    ASSERT_TRUE(daemon.createSink("node.name=" + sink +
                                  " audio.rate=48000 audio.position=[FL FR] device.api=alsa device.bus=usb "
                                  "device.vendor.id=0x7a51 device.product.id=0x1002 "
                                  "\"device.bus-path\"=\"pci-0000:00:14.0-usb-0:2:1.0\""));
    PlugBeta(0x01, 0x01, 0x00);
    Start();
    const QString reading = "Beta Audio device is available. Playing, PCM, 48 kHz, 16 bits";
    ASSERT_TRUE(WaitFor([&] { return ToolTip() == reading; })) << ToolTip().toStdString();
    // Nothing plays into the sink yet: the verdict is unknown, and left out.
    ASSERT_GT(daemon.playStream(sink, 44100, 16, 60), 0);
    const QString path = reading + "\nfrom pw-cat, 44.1 kHz, 16 bits: resampled to 48 kHz by PipeWire";
    EXPECT_TRUE(WaitFor([&] { return ToolTip() == path; })) << ToolTip().toStdString();
}

TEST_F(TraySession, QuitEndsTheProgram)
{
    PlugBeta(0x01);
    Start();
    Choose("_Quit");
    ASSERT_TRUE(tray.Ended(kPatience));
    EXPECT_TRUE(WIFEXITED(tray.status) && WEXITSTATUS(tray.status) == 0) << tray.status;
}

TEST(TrayWithoutHost, SaysSoInOneLineAndEndsWithStatusOne)
{
    // A session without a watcher, on an X screen without a system tray.
    Child tray;
    tray.Start({QELT_TRAY_PROGRAM}, {"DBUS_SESSION_BUS_ADDRESS=disabled:", "QT_QPA_PLATFORM=xcb"});
    ASSERT_TRUE(tray.Ended(kPatience));
    EXPECT_TRUE(WIFEXITED(tray.status) && WEXITSTATUS(tray.status) == 1) << tray.status;
    const std::string errors = tray.Errors();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_EQ(errors.rfind("qelt-tray: the desktop has no notification area", 0), 0u) << errors;
    EXPECT_NE(errors.find("qelt-monitor"), std::string::npos) << errors;
    EXPECT_NE(errors.find("qelt-status"), std::string::npos) << errors;
    tray.Stop();
}

pid_t Start(const std::vector<std::string> &argv, int keepFd)
{
    // What the daemons say is nothing of the test's (dbus-daemon, as root, that it cannot raise its
    // file limit).
    Child child;
    child.Start(argv, {}, keepFd, false);
    close(child.err);
    return child.pid;
}

// The first line a child writes to a pipe, while it keeps running.
std::string FirstLine(int fd)
{
    std::string line;
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

void End(pid_t pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (!qelt::test::EnsureUmockdevPreload(argc, argv))
        return 1;
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();

    // An X screen and a session bus of the test's own, each naming itself once it takes clients.
    int xPipe[2], busPipe[2];
    if (pipe(xPipe) != 0 || pipe(busPipe) != 0)
        return 1;
    const pid_t xvfb = Start({QELT_XVFB, "-displayfd", std::to_string(xPipe[1]), "-screen", "0", "1280x800x24",
                              "-nolisten", "tcp"},
                             xPipe[1]);
    close(xPipe[1]);
    const std::string number = FirstLine(xPipe[0]);
    // A socket by its path: umockdev's preload, which every process here runs under, misses
    // abstract socket names.
    std::string runtime = (std::filesystem::temp_directory_path() / "qelt-tray-bus-XXXXXX").string();
    if (mkdtemp(runtime.data()) == nullptr)
        return 1;
    const pid_t bus = Start({QELT_DBUS_DAEMON, "--session", "--nofork", "--address=unix:path=" + runtime + "/bus",
                             "--print-address=" + std::to_string(busPipe[1])},
                            busPipe[1]);
    close(busPipe[1]);
    const std::string address = FirstLine(busPipe[0]);
    int status = 1;
    if (number.empty() || address.empty()) {
        std::fprintf(stderr, "Xvfb or dbus-daemon did not start\n");
    } else {
        display = ":" + number;
        setenv("DISPLAY", display.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        sessionBus = address;
        int qtArgc = 1;
        QCoreApplication application(qtArgc, argv);
        QDBusConnection session = QDBusConnection::sessionBus();
        host = new Host;
        if (!host->Serve(session)) {
            std::fprintf(stderr, "cannot be the watcher and the notification server: %s\n",
                         session.lastError().message().toLocal8Bit().constData());
        } else {
            status = qelt::test::RunTests();
        }
        host->Leave(session);
        delete host;
    }
    End(bus);
    End(xvfb);
    std::filesystem::remove_all(runtime);
    return status;
}

