// The tray parity tests' view of the Qt backend: the QSystemTrayIcon and QMenu it made, read
// through Qt, and the test as the user who acts on them through Qt's signals.
#include "tray.h"

#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

namespace parity {
namespace {

String Local(const QString &text)
{
    return text.toLocal8Bit().toStdString();
}

// The tests keep one tray icon at a time: the one QSystemTrayIcon of the application.
QSystemTrayIcon *TrayOf(const TTrayIcon &)
{
    const QList<QSystemTrayIcon *> trays = QCoreApplication::instance()->findChildren<QSystemTrayIcon *>();
    EXPECT_EQ(trays.size(), 1);
    return trays.isEmpty() ? nullptr : trays.front();
}

} // namespace

HeldTray HeldBy(const TTrayIcon &tray)
{
    HeldTray held;
    QSystemTrayIcon *shown = TrayOf(tray);
    if (shown == nullptr)
        return held;
    held.hint = Local(shown->toolTip());
    for (const QSize &size : shown->icon().availableSizes())
        held.iconSizes.emplace_back(size.width(), size.height());
    held.shown = shown->isVisible();
    held.hasMenu = shown->contextMenu() != nullptr;
    if (QMenu *menu = shown->contextMenu())
        for (QAction *action : menu->actions()) {
            held.captions.push_back(action->isSeparator() ? String("-") : Local(action->text()));
            held.checkable.push_back(action->isCheckable());
            held.checked.push_back(action->isChecked());
            held.enabled.push_back(action->isEnabled());
        }
    return held;
}

// Qt's icon keeps every size it was given.
std::vector<std::pair<int, int>> ExpectedSizes(const std::vector<std::pair<int, int>> &given)
{
    return given;
}

void UserClicks(TTrayIcon &tray, bool twice)
{
    if (QSystemTrayIcon *shown = TrayOf(tray))
        emit shown->activated(twice ? QSystemTrayIcon::DoubleClick : QSystemTrayIcon::Trigger);
}

void UserOpensMenu(TTrayIcon &tray)
{
    QSystemTrayIcon *shown = TrayOf(tray);
    if (shown != nullptr && shown->contextMenu() != nullptr)
        emit shown->contextMenu()->aboutToShow();
}

void UserChooses(TTrayIcon &tray, int index)
{
    QSystemTrayIcon *shown = TrayOf(tray);
    QMenu *menu = shown != nullptr ? shown->contextMenu() : nullptr;
    if (menu != nullptr && index >= 0 && index < menu->actions().size())
        menu->actions()[index]->trigger();
}

} // namespace parity
