// The notification area's host for the indicator's benchmark, on the session bus it runs on (one
// of its own, from dbus-run-session): the watcher and the notification server of tests/tray. Runs
// the command as its child and counts the change signals that items and their menus send from
// SETTLE seconds after its start until it ends: an unchanged refresh sends none.
//   qelt_tray_session SETTLE -- COMMAND [ARGS]
// Prints, after the command's own output: T items=N item_signals=M
#include "tray_host.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
        std::fprintf(stderr, "usage: qelt_tray_session SETTLE -- COMMAND [ARGS]\n");
        return 2;
    }
    const int settleMs = int(std::atof(argv[1]) * 1000);
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    qelt::test::Host host;
    qelt::test::Signals changes;
    if (!host.Serve(bus)) {
        std::fprintf(stderr, "qelt_tray_session: cannot be the watcher: %s\n",
                     bus.lastError().message().toLocal8Bit().constData());
        return 2;
    }
    // Any item's: the items are the command's, and none is there yet.
    changes.Follow(bus, QString());

    QProcess command;
    command.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList args;
    for (int i = 4; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    int status = 2;
    QObject::connect(&command, &QProcess::finished, [&](int code, QProcess::ExitStatus how) {
        status = how == QProcess::NormalExit ? code : 2;
        application.quit();
    });
    QTimer::singleShot(settleMs, [&] { changes.names.clear(); });
    command.start(QString::fromLocal8Bit(argv[3]), args);
    if (!command.waitForStarted(-1)) {
        std::fprintf(stderr, "qelt_tray_session: cannot start %s\n", argv[3]);
        return 2;
    }
    application.exec();
    std::printf("T items=%d item_signals=%zu\n", host.Registered(), changes.names.size());
    host.Leave(bus);
    return status;
}
