// The Qt backend's application: starting Qt (and saying why it could not), the loop, the message box,
// the screens' work areas.
#include "Internal.h"
#include "program_name.h"
#include "vcl/Resources.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace vcl::backend {
namespace {

bool starting = false;

// The platform plugins Qt tried while it started, in its order of preference: the first is the one the
// session or QT_QPA_PLATFORM asks for, the others are fallbacks.
struct PlatformAttempt {
    std::string plugin;
    bool installed; // Qt found it, and it could not open its display; else Qt could not find it
};
std::vector<PlatformAttempt> attempts;

// Qt names each plugin it tried in a warning of its own: 'Could not find the Qt platform plugin "wayland"
// in ""' when it is not installed, 'Could not load the Qt platform plugin "xcb" in "" even though it was
// found.' when it could not start.
void NoteAttempt(const std::string &message)
{
    static const std::string marker = "Qt platform plugin \"";
    const std::size_t at = message.find(marker);
    if (at == std::string::npos)
        return;
    const std::size_t begin = at + marker.size(), end = message.find('"', begin);
    if (end == std::string::npos)
        return;
    const bool missing = message.find("Could not find") != std::string::npos;
    if (missing || message.find("even though it was found") != std::string::npos)
        attempts.push_back({message.substr(begin, end - begin), !missing});
}

// The Debian package that ships a platform plugin (dpkg -S on Qt's plugins/platforms).
const char *PackageOf(const std::string &plugin)
{
    static const std::pair<const char *, const char *> packages[] = {
        {"wayland", "qt6-wayland"},     {"wayland-egl", "qt6-wayland"}, {"xcb", "libqt6gui6"},
        {"offscreen", "libqt6gui6"},    {"minimal", "libqt6gui6"},      {"linuxfb", "libqt6gui6"},
        {"vkkhrdisplay", "libqt6gui6"}, {"eglfs", "libqt6opengl6"},     {"minimalegl", "libqt6opengl6"},
        {"vnc", "qt6-qpa-plugins"},
    };
    for (const auto &[name, package] : packages)
        if (plugin == name)
            return package;
    return nullptr;
}

// The plugins Qt's fatal message lists as installed ("Available platform plugins are: xcb, offscreen."),
// sorted, comma-separated; empty when it lists none.
std::string AvailablePlugins(const std::string &fatal)
{
    static const std::string marker = "Available platform plugins are: ";
    const std::size_t at = fatal.find(marker);
    if (at == std::string::npos)
        return {};
    std::string list = fatal.substr(at + marker.size());
    list = list.substr(0, list.find_first_of(".\n"));
    std::vector<std::string> names;
    for (std::size_t begin = 0; begin < list.size();) {
        std::size_t end = list.find(',', begin);
        if (end == std::string::npos)
            end = list.size();
        std::string name = list.substr(begin, end - begin);
        name.erase(0, name.find_first_not_of(' '));
        if (!name.empty())
            names.push_back(name);
        begin = end + 1;
    }
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string &name : names)
        joined += (joined.empty() ? "" : ", ") + name;
    return joined;
}

std::string Environment(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

// What the user must fix when no window system could be reached, on one line: a plugin to install when
// the one asked for is missing, else the display that could not be opened and how to reach one.
std::string NoDisplayLine(const std::string &fatal)
{
    const std::string platform = Environment("QT_QPA_PLATFORM"), x11 = Environment("DISPLAY"),
                      wayland = Environment("WAYLAND_DISPLAY");
    std::string what;
    // A fallback that failed too is not the reason: the first plugin tried is the one that was wanted.
    if (!attempts.empty() && !attempts.front().installed) {
        const std::string &plugin = attempts.front().plugin;
        const std::string named = "the Qt platform plugin \"" + plugin + "\"";
        if (!platform.empty())
            what = "QT_QPA_PLATFORM=" + platform + " names " + named + ", which is not installed";
        else if (plugin.rfind("wayland", 0) == 0 && !wayland.empty())
            what = "WAYLAND_DISPLAY=" + wayland + " needs " + named + ", which is not installed";
        else if (plugin == "xcb" && !x11.empty())
            what = "DISPLAY=" + x11 + " needs " + named + ", which is not installed";
        else
            what = named + " is not installed";
        if (const char *package = PackageOf(plugin)) {
            what += std::string("; install the Debian package ") + package;
        } else if (!platform.empty()) {
            const std::string available = AvailablePlugins(fatal);
            what += "; unset QT_QPA_PLATFORM" + (available.empty() ? "" : ", or set it to one of: " + available);
        }
    } else {
        if (!platform.empty())
            what = "cannot start the window system platform QT_QPA_PLATFORM=" + platform;
        else if (x11.empty() && wayland.empty())
            what = "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
        else if (!x11.empty())
            what = "cannot open the display DISPLAY=" + x11;
        else
            what = "cannot open the display WAYLAND_DISPLAY=" + wayland;
        what += "; start it from a desktop session, or over SSH forward the display with ssh -X";
    }
    return std::string(qelt::ProgramName()) + ": " + what + "\n";
}

// Qt's own messages are not the program's to show. While the application starts they say which platform
// plugins Qt tried; a fatal one then means no window system could be reached: say why instead of
// aborting without a word.
void Messages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (!starting)
        return;
    if (type != QtFatalMsg) {
        NoteAttempt(message.toStdString());
        return;
    }
    const std::string line = NoDisplayLine(message.toStdString());
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    // Half-built Qt globals must not run their destructors.
    std::_Exit(1);
}

} // namespace

void Initialize()
{
    if (QApplication::instance() != nullptr)
        return;
    qInstallMessageHandler(Messages);
    // Named after the executable, as its desktop entry is (Exec=qelt-monitor, qelt-monitor.desktop): the
    // window's class (X11) and app id (Wayland) then match the entry, and docks show its name and icon.
    static std::string name = qelt::ProgramName();
    static int argc = 1;
    static char *argv[] = {name.data(), nullptr};
    starting = true;
    // Reachable until the process ends: destroying it during static destruction would outlive Qt's globals.
    static QApplication *application = new QApplication(argc, argv);
    starting = false;
    detail::InstallAccessibleFactory();
    QApplication::setApplicationName(QString::fromLocal8Bit(name.c_str()));
    QGuiApplication::setDesktopFileName(QString::fromLocal8Bit(name.c_str()));
    if (const TResource *icon = FindResource("MAINICON")) {
        QPixmap pixmap;
        if (pixmap.loadFromData(icon->Data, static_cast<uint>(icon->Size)))
            QApplication::setWindowIcon(QIcon(pixmap));
    }
    // One style everywhere, so that a window renders alike on any desktop and off screen.
    QStyle *style = QStyleFactory::create(QStringLiteral("Fusion"));
    if (style != nullptr) {
        QApplication::setStyle(style);
        QApplication::setPalette(style->standardPalette());
    }
    (void)application;
}

void RunLoop()
{
    QApplication::exec();
}

void QuitLoop()
{
    QCoreApplication::exit(0);
}

void ProcessMessages()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void ShowMessageBox(const WidgetHandle *owner, const String &title, const String &message)
{
    // Its own loop runs until it is dismissed: timers tick under it.
    QMessageBox box(QMessageBox::Critical, QString::fromLocal8Bit(title.c_str()), QString::fromLocal8Bit(message.c_str()),
                    QMessageBox::Ok, owner != nullptr ? owner->widget : nullptr);
    box.exec();
}

String ProgramName()
{
    return String(qelt::ProgramName());
}

TRect WorkAreaAt(const TRect &outer)
{
    const QRect rect(outer.left, outer.top, outer.width, outer.height);
    QScreen *screen = QGuiApplication::screenAt(rect.center());
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return outer;
    const QRect area = screen->availableGeometry();
    return {area.x(), area.y(), area.width(), area.height()};
}

} // namespace vcl::backend
