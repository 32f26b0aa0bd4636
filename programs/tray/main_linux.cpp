// qelt-tray on Linux: the driver stand-in over libusb behind the Windows-shaped layer, the XDG
// autostart entry, and the monitor found on the X display or started.
#include "Autostart.h"
#include "TrayUnit.h"
#include "host_linux.h"
#include "libusb_transport.h"
#include "served_models.h"
#include "tolvane_driver.h"
#include "win32_kernel.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vcl/Resources.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern char **environ;

USERESOURCES(qelt_tray);

namespace {

const char kMonitor[] = "qelt-monitor";

std::string AutostartFile()
{
    return AutostartPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

// This program's own file: what the entry starts, and the folder the monitor is looked for first.
std::string ProgramFile()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, std::size_t(length)) : std::string();
}

bool StartsAtLogin()
{
    return AutostartExists(AutostartFile());
}

bool SetStartAtLogin(bool on, std::string &whyNot)
{
    const std::string path = AutostartFile();
    if (path.empty()) {
        whyNot = "cannot start at login: neither XDG_CONFIG_HOME nor HOME names a folder";
        return false;
    }
    if (!on)
        return RemoveAutostart(path, whyNot);
    const std::string program = ProgramFile();
    if (program.empty()) {
        whyNot = std::string("cannot start at login: this program's file is unknown: ") + std::strerror(errno);
        return false;
    }
    return WriteAutostart(path, AutostartEntry(program), whyNot);
}

template <class T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t Atom(xcb_connection_t *x, const char *name)
{
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, uint16_t(std::strlen(name)), name), nullptr), &std::free);
    return reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// WM_CLASS is the instance and the class, each ended by a NUL; Qt sets both to the program's name.
bool IsMonitor(xcb_connection_t *x, xcb_window_t window)
{
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(x, xcb_get_property(x, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr),
        &std::free);
    if (reply == nullptr)
        return false;
    const char *value = static_cast<const char *>(xcb_get_property_value(reply.get()));
    const std::string both(value, std::size_t(xcb_get_property_value_length(reply.get())));
    return both.compare(0, std::strlen(kMonitor) + 1, std::string(kMonitor) + '\0') == 0;
}

// The windows a window manager lists as its clients, else every child of the root and theirs
// (without a manager the monitor's window is a child of the root).
std::vector<xcb_window_t> Candidates(xcb_connection_t *x, xcb_window_t root)
{
    std::vector<xcb_window_t> windows;
    Reply<xcb_get_property_reply_t> list(
        xcb_get_property_reply(x, xcb_get_property(x, 0, root, Atom(x, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 4096),
                               nullptr),
        &std::free);
    if (list != nullptr && list->format == 32 && xcb_get_property_value_length(list.get()) > 0) {
        const auto *ids = static_cast<const xcb_window_t *>(xcb_get_property_value(list.get()));
        windows.assign(ids, ids + xcb_get_property_value_length(list.get()) / 4);
        return windows;
    }
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x, xcb_query_tree(x, root), nullptr), &std::free);
    if (tree == nullptr)
        return windows;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    windows.assign(children, children + xcb_query_tree_children_length(tree.get()));
    return windows;
}

// Asks the window manager to activate the monitor's window, as a pager does: it comes to the
// front, restored if it was minimized, on its desktop. False where no such window is shown here.
bool ActivateMonitorWindow()
{
    if (std::getenv("DISPLAY") == nullptr)
        return false;
    xcb_connection_t *x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        xcb_disconnect(x);
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    bool found = false;
    for (xcb_window_t window : Candidates(x, root)) {
        if (!IsMonitor(x, window))
            continue;
        xcb_client_message_event_t message = {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = Atom(x, "_NET_ACTIVE_WINDOW");
        message.data.data32[0] = 2; // from a pager: the user asked for it
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(x, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&message));
        // Without a window manager nobody acts on the message: raise it ourselves.
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(x, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        found = true;
        break;
    }
    // A round trip, so that the requests have reached the server before the connection goes.
    std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
    xcb_disconnect(x);
    return found;
}

// The monitor beside this program's file when it is there (a build tree, or the same folder of
// an install), else the one on PATH.
std::string MonitorProgram()
{
    std::string own = ProgramFile();
    const std::size_t slash = own.rfind('/');
    if (slash != std::string::npos) {
        const std::string beside = own.substr(0, slash + 1) + kMonitor;
        if (access(beside.c_str(), X_OK) == 0)
            return beside;
    }
    return kMonitor;
}

bool OpenMonitor(std::string &whyNot)
{
    if (ActivateMonitorWindow())
        return true;
    const std::string program = MonitorProgram();
    char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
    pid_t child = 0;
    const int error = posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ);
    if (error != 0) {
        whyNot = "cannot start " + program + ": " + std::strerror(error);
        return false;
    }
    return true;
}

void NoNotificationArea()
{
    std::fputs("qelt-tray: the desktop has no notification area to show the icon in (no StatusNotifierItem host on "
               "the session bus, no system tray on the X display); on GNOME install the AppIndicator extension "
               "(Debian package gnome-shell-extension-appindicator), or watch the device with qelt-monitor, or with "
               "qelt-status in a status bar\n",
               stderr);
}

// The computer's side as qelt-status reads it. The indicator's loop does not watch PipeWire's
// descriptor: what the daemon told since the last refresh is taken in at the next.
class FollowedHost final : public THostReader {
public:
    explicit FollowedHost(LinuxHostReader &reader) : reader_(reader) {}
    THostSide Read(const char *hardwareId) override
    {
        reader_.handleEvents();
        return reader_.Read(hardwareId);
    }

private:
    LinuxHostReader &reader_;
};

} // namespace

int main()
{
    // The monitor it starts is reaped by the system: the indicator never waits for it.
    signal(SIGCHLD, SIG_IGN);
    qelt::libusb::LibusbTransport transport(qelt::driver::kControlTimeout);
    OpenedUnit unit(transport);
    qelt::driver::TolvaneDriver driver(unit, ServedModels());
    qelt::winapi::installDriver(&driver);
    LinuxHostReader reader(unit);
    FollowedHost host(reader);
    const TTrayPlatform platform = {OpenMonitor, StartsAtLogin, SetStartAtLogin, NoNotificationArea, &host};
    const int exitCode = TrayMain(platform);
    qelt::winapi::installDriver(nullptr);
    return exitCode;
}
