/*
 * Plays the desktop's side of the tray protocol for the tests: one object answers on the bus as
 * both the notification area's watcher and the notification server. Serve puts it on the bus,
 * after which Qt hands incoming calls to handleMessage, which records registered items and shown
 * notices for the tests to read and sends the replies. Separately, Signals subscribes to what a
 * registered item and its menu announce, so that a test can tell a change from silence.
 */
#include "tray_host.h"

#include <QDBusVariant>
#include <QVariantMap>

namespace qelt::test {

// Qt asks for this XML when a client introspects a path. Any path other than the watcher's gets
// the notification interface, which is enough because Serve registers just these two.
QString Host::introspect(const QString &path) const
{
    if (path == QLatin1String("/StatusNotifierWatcher"))
        return QStringLiteral(
            "<interface name=\"org.kde.StatusNotifierWatcher\">"
            "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
            "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
            "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
            "<signal name=\"StatusNotifierItemRegistered\"><arg type=\"s\"/></signal>"
            "<signal name=\"StatusNotifierItemUnregistered\"><arg type=\"s\"/></signal>"
            "<signal name=\"StatusNotifierHostRegistered\"/>"
            "</interface>");
    return QStringLiteral(
        "<interface name=\"org.freedesktop.Notifications\">"
        "<method name=\"Notify\"><arg type=\"s\" direction=\"in\"/><arg type=\"u\" direction=\"in\"/>"
        "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
        "<arg type=\"as\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"in\"/><arg type=\"i\" direction=\"in\"/>"
        "<arg type=\"u\" direction=\"out\"/></method>"
        "<method name=\"GetCapabilities\"><arg type=\"as\" direction=\"out\"/></method>"
        "<method name=\"GetServerInformation\"><arg type=\"s\" direction=\"out\"/><arg type=\"s\" direction=\"out\"/>"
        "<arg type=\"s\" direction=\"out\"/><arg type=\"s\" direction=\"out\"/></method>"
        "<method name=\"CloseNotification\"><arg type=\"u\" direction=\"in\"/></method>"
        "</interface>");
}

// Calls to both paths arrive here and are told apart by member name alone; path and interface are
// not looked at. A call whose argument count does not fit its branch falls through to the end like
// an unknown one.
bool Host::handleMessage(const QDBusMessage &message, const QDBusConnection &bus)
{
    const QString member = message.member();
    const QList<QVariant> args = message.arguments();
    // Made before the branches so that a method with nothing to do, such as CloseNotification,
    // still gets an empty reply and its caller does not wait for a timeout.
    QDBusMessage reply = message.createReply();
    if (member == QLatin1String("RegisterStatusNotifierItem") && !args.isEmpty()) {
        // An item names its bus name, or its object path on the caller's own connection.
        const QString service = args[0].toString();
        // "/some/path" sent by :1.5 is kept as ":1.5", while "org.example.Item" is kept as it is;
        // either way the entry is a bus name that calls can be sent to. The item is listed before
        // the signal goes out, so a listener that reads the list at once finds it.
        items_ << (service.startsWith('/') ? message.service() : service);
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/StatusNotifierWatcher"),
                                                         QStringLiteral("org.kde.StatusNotifierWatcher"),
                                                         QStringLiteral("StatusNotifierItemRegistered"));
        signal << service;
        bus.send(signal);
    } else if (member == QLatin1String("RegisterStatusNotifierHost")) {
    } else if (member == QLatin1String("Get") && args.size() == 2) {
        // The first argument, the interface name, is ignored.
        reply << QVariant::fromValue(QDBusVariant(Property(args[1].toString())));
    } else if (member == QLatin1String("GetAll")) {
        QVariantMap all;
        for (const char *name : {"RegisteredStatusNotifierItems", "IsStatusNotifierHostRegistered", "ProtocolVersion"})
            all.insert(QLatin1String(name), Property(QLatin1String(name)));
        reply << all;
    } else if (member == QLatin1String("Notify") && args.size() == 8) {
        // Notify's arguments are app, replaced id, icon, summary, body, actions, hints and
        // timeout; icon and the last three are dropped. A notice that replaces another is still
        // appended, so a test can count each call.
        notices.push_back({args[0].toString(), args[3].toString(), args[4].toString(), args[1].toUInt()});
        // The id is the count after appending: the first notice gets 1, the second 2. It is never
        // 0, which in Notify's replaced id means that nothing is replaced.
        reply << uint(notices.size());
    } else if (member == QLatin1String("GetCapabilities")) {
        reply << QStringList{QStringLiteral("body")};
    } else if (member == QLatin1String("GetServerInformation")) {
        reply << QStringLiteral("test") << QStringLiteral("qelt") << QStringLiteral("1") << QStringLiteral("1.2");
    } else if (member == QLatin1String("CloseNotification")) {
    } else {
        // Makes Qt answer the caller with a D-Bus error.
        return false;
    }
    bus.send(reply);
    return true;
}

QVariant Host::Property(const QString &name) const
{
    if (name == QLatin1String("IsStatusNotifierHostRegistered"))
        return true;
    if (name == QLatin1String("ProtocolVersion"))
        return 0;
    // Every other name gets the item list, as a string list so that it travels with the declared
    // type "as".
    return QStringList(items_);
}

// The objects come before the names: a client may call as soon as a name appears, and must find
// its path answering. The chain stops at the first failure, for instance a name that another
// process owns, and leaves the earlier steps in place.
bool Host::Serve(QDBusConnection bus)
{
    return bus.registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), this) &&
           bus.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), this) &&
           bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")) &&
           bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

// Takes away the objects but not the names, which last as long as the connection holds them. The
// test program calls it before deleting the host, also when Serve failed.
void Host::Leave(QDBusConnection bus)
{
    bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
}

void Signals::Follow(QDBusConnection bus, const QString &service)
{
    const struct {
        const char *path, *interface, *name;
    } changes[] = {
        {"/StatusNotifierItem", "org.kde.StatusNotifierItem", "NewToolTip"},
        {"/StatusNotifierItem", "org.kde.StatusNotifierItem", "NewIcon"},
        {"/StatusNotifierItem", "org.kde.StatusNotifierItem", "NewTitle"},
        {"/StatusNotifierItem", "org.kde.StatusNotifierItem", "NewStatus"},
        {"/StatusNotifierItem", "org.kde.StatusNotifierItem", "NewAttentionIcon"},
        {"/StatusNotifierItem", "org.kde.StatusNotifierItem", "NewOverlayIcon"},
        // The menu's path is the item's own choice: any.
        {"", "com.canonical.dbusmenu", "LayoutUpdated"},
        {"", "com.canonical.dbusmenu", "ItemsPropertiesUpdated"},
    };
    // One slot serves them all because it takes the whole message, so signals with different
    // arguments fit it. Matching on service keeps out other senders' signals.
    for (const auto &c : changes)
        bus.connect(service, QLatin1String(c.path), QLatin1String(c.interface), QLatin1String(c.name), this,
                    SLOT(Came(QDBusMessage)));
}

} // namespace qelt::test
