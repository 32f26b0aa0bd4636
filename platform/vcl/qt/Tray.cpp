// The Qt backend's tray icon and popup menu: QSystemTrayIcon, which speaks the StatusNotifierItem
// protocol where the session has a host and falls back to an XEmbed system tray, and a QMenu, which
// a host shows itself over com.canonical.dbusmenu. Notices go straight to the desktop's
// notification service where there is one.
#include "Internal.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace vcl {
namespace detail {

struct MenuHandle {
    TPopupMenu *owner;
    QMenu *menu;
    std::vector<TMenuEntry> entries;
    std::vector<QAction *> actions;
};

struct TrayHandle {
    TTrayIcon *owner;
    QSystemTrayIcon *tray;
    uint lastNotice = 0; // the notification service's id of the last notice, which the next replaces
};

} // namespace detail

namespace backend {
namespace {

QString Text(const String &text)
{
    return QString::fromLocal8Bit(text.c_str());
}

const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");

// Qt's own showMessage would reach the same service over StatusNotifierItem, but it also marks the
// item as needing attention and puts the notice's text and a stock icon in place of the hint and
// the icon for as long as the notice shows: the icon would stop telling the state.
bool Notify(detail::TrayHandle &tray, const String &title, const String &text, TBalloonFlags flags)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr || !bus.interface()->isServiceRegistered(kNotifications))
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kNotifications, QStringLiteral("/org/freedesktop/Notifications"),
                                                       kNotifications, QStringLiteral("Notify"));
    QVariantMap hints;
    // Urgency 1 is normal, 2 critical; the desktop entry names the program and its icon.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(flags == bfError ? 2 : 1)));
    hints.insert(QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName());
    call << QCoreApplication::applicationName() << tray.lastNotice << QString() << Text(title) << Text(text)
         << QStringList() << hints << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), tray.tray);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, tray.tray, [&tray](QDBusPendingCallWatcher *done) {
        const QDBusPendingReply<uint> reply = *done;
        if (reply.isValid())
            tray.lastNotice = reply.value();
        done->deleteLater();
    });
    return true;
}

QSystemTrayIcon::MessageIcon MessageIconOf(TBalloonFlags flags)
{
    switch (flags) {
    case bfInfo: return QSystemTrayIcon::Information;
    case bfWarning: return QSystemTrayIcon::Warning;
    case bfError: return QSystemTrayIcon::Critical;
    case bfNone: break;
    }
    return QSystemTrayIcon::NoIcon;
}

void Apply(QAction *action, const detail::TMenuEntry &entry)
{
    action->setSeparator(entry.separator);
    action->setText(Text(entry.caption));
    action->setCheckable(entry.checkable);
    action->setChecked(entry.checked);
    action->setEnabled(entry.enabled);
}

} // namespace

bool TrayHostAvailable()
{
    Initialize();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

detail::TrayHandle *CreateTray(TTrayIcon &tray)
{
    // A child of the application, where a test finds it.
    auto *handle = new detail::TrayHandle{&tray, new QSystemTrayIcon(QCoreApplication::instance())};
    QObject::connect(handle->tray, &QSystemTrayIcon::activated, [&tray](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            detail::TrayClicked(tray, reason == QSystemTrayIcon::DoubleClick);
    });
    return handle;
}

void DestroyTray(detail::TrayHandle *tray)
{
    delete tray->tray;
    delete tray;
}

void SetTrayIcon(detail::TrayHandle &tray, const TIcon &icon)
{
    QIcon shown;
    for (const TIcon::TSize &size : icon.Sizes()) {
        const QImage image(reinterpret_cast<const uchar *>(size.Pixels.data()), size.Width, size.Height,
                           size.Width * 4, QImage::Format_ARGB32);
        // A copy: the layer's pixels may change after this returns.
        shown.addPixmap(QPixmap::fromImage(image.copy()));
    }
    tray.tray->setIcon(shown);
}

void SetTrayHint(detail::TrayHandle &tray, const String &hint)
{
    tray.tray->setToolTip(Text(hint));
}

void SetTrayVisible(detail::TrayHandle &tray, bool visible)
{
    tray.tray->setVisible(visible);
}

void SetTrayMenu(detail::TrayHandle &tray, detail::MenuHandle *menu)
{
    tray.tray->setContextMenu(menu != nullptr ? menu->menu : nullptr);
}

void ShowTrayNotice(detail::TrayHandle &tray, const String &title, const String &text, TBalloonFlags flags)
{
    // Without a notification service, the XEmbed tray's own balloon beside the icon.
    if (!Notify(tray, title, text, flags))
        tray.tray->showMessage(Text(title), Text(text), MessageIconOf(flags));
}

detail::MenuHandle *CreateMenu(TPopupMenu &menu)
{
    auto *handle = new detail::MenuHandle{&menu, new QMenu, {}, {}};
    QObject::connect(handle->menu, &QMenu::aboutToShow, [&menu] { detail::MenuOpening(menu); });
    return handle;
}

void DestroyMenu(detail::MenuHandle *menu)
{
    delete menu->menu;
    delete menu;
}

void SetMenuItems(detail::MenuHandle &menu, const std::vector<detail::TMenuEntry> &items)
{
    // Changed in place where the items are the same in number, so that a host that shows the menu
    // is told of changed properties rather than of a new layout.
    if (items.size() != menu.actions.size()) {
        menu.menu->clear();
        menu.actions.clear();
        for (std::size_t i = 0; i < items.size(); ++i) {
            QAction *action = menu.menu->addAction(QString());
            QObject::connect(action, &QAction::triggered, [&menu, i] {
                // A checkable action has checked itself already; what it shows is the layer's to say.
                if (i < menu.entries.size())
                    menu.actions[i]->setChecked(menu.entries[i].checked);
                detail::MenuItemChosen(*menu.owner, int(i));
            });
            menu.actions.push_back(action);
        }
    }
    for (std::size_t i = 0; i < items.size(); ++i)
        Apply(menu.actions[i], items[i]);
    menu.entries = items;
}

} // namespace backend
} // namespace vcl
