// The desktop's side of the notification area, for the tests and the benchmark of qelt-tray, on a
// session bus of their own: the StatusNotifierWatcher, which says a host is there and takes the
// items' registrations, and the notification server, which keeps what it is told. The real
// interfaces: org.kde.StatusNotifierWatcher and org.freedesktop.Notifications.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <vector>

namespace qelt::test {

struct Notice {
    QString app, summary, body;
    uint replaces;
};

class Host : public QDBusVirtualObject {
public:
    QString Item() const { return items_.isEmpty() ? QString() : items_.back(); }
    // The items registered since the last Forget.
    int Registered() const { return int(items_.size()); }
    std::vector<Notice> notices;
    void Forget()
    {
        items_.clear();
        notices.clear();
    }

    // Takes the watcher's and the notification server's names and objects on bus; false when
    // either is taken.
    bool Serve(QDBusConnection bus);
    void Leave(QDBusConnection bus);

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &bus) override;

private:
    QVariant Property(const QString &name) const;
    QStringList items_;
};

// The signals an item and its menu send when something of theirs changed, by name, as they came.
class Signals : public QObject {
    Q_OBJECT
public:
    std::vector<QString> names;
    int Count(const char *name) const { return int(std::count(names.begin(), names.end(), QLatin1String(name))); }
    // Follows the item that service names, and its menu, from now on.
    void Follow(QDBusConnection bus, const QString &service);
public slots:
    void Came(const QDBusMessage &message) { names.push_back(message.member()); }
};

} // namespace qelt::test
