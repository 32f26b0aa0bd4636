// The test double's tray icon and popup menu: records of what the layer asked, and the test
// as the user who clicks the icon and chooses from its menu.
#include "TestDouble.h"

#include "Backend.h"

namespace vcl {
namespace detail {

// The menu is borrowed: DestroyTray deletes this handle and leaves the menu's own handle to
// DestroyMenu.
struct TrayHandle {
    TTrayIcon *owner;
    testdouble::TTrayRecord record;
    MenuHandle *menu = nullptr;
};

struct MenuHandle {
    TPopupMenu *owner;
    testdouble::TMenuRecord record;
};

} // namespace detail

namespace testdouble {
namespace {

// What TrayHostAvailable answers. It is shared by all trays and keeps its value until SetTrayHost
// changes it.
bool trayHost = true;

} // namespace

const TTrayRecord &RecordOf(const TTrayIcon &tray)
{
    return tray.Handle().record;
}

const TMenuRecord &RecordOf(const TPopupMenu &menu)
{
    return menu.Handle().record;
}

void SetTrayHost(bool available)
{
    trayHost = available;
}

void UserClicksTray(TTrayIcon &tray, bool twice)
{
    detail::TrayClicked(tray, twice);
}

void UserOpensMenu(TTrayIcon &tray)
{
    // Without an attached menu the click has no effect. The event goes to the menu's owner, not to
    // the tray.
    if (detail::MenuHandle *menu = tray.Handle().menu)
        detail::MenuOpening(*menu->owner);
}

void UserChoosesItem(TTrayIcon &tray, int index)
{
    detail::MenuHandle *menu = tray.Handle().menu;
    // The index counts separators too, since SetMenuItems records a caption for each entry: with
    // "Open", "-", "Exit", the last is 2, and 3 or -1 does nothing.
    if (menu != nullptr && index >= 0 && index < int(menu->record.captions.size()))
        detail::MenuItemChosen(*menu->owner, index);
}

} // namespace testdouble

namespace backend {

bool TrayHostAvailable()
{
    return testdouble::trayHost;
}

detail::TrayHandle *CreateTray(TTrayIcon &tray)
{
    return new detail::TrayHandle{&tray, {}};
}

void DestroyTray(detail::TrayHandle *tray)
{
    delete tray;
}

void SetTrayIcon(detail::TrayHandle &tray, const TIcon &icon)
{
    // Each setter call counts, even one that repeats the value, so a test can tell needless
    // updates.
    ++tray.record.calls;
    tray.record.icon = icon.Sizes();
}

void SetTrayHint(detail::TrayHandle &tray, const String &hint)
{
    ++tray.record.calls;
    tray.record.hint = hint;
}

void SetTrayVisible(detail::TrayHandle &tray, bool visible)
{
    ++tray.record.calls;
    tray.record.visible = visible;
}

void SetTrayMenu(detail::TrayHandle &tray, detail::MenuHandle *menu)
{
    ++tray.record.calls;
    tray.menu = menu;
    // The record names the public object, which a test can compare with its own; the handle kept
    // above serves the simulated user.
    tray.record.menu = menu != nullptr ? menu->owner : nullptr;
}

void ShowTrayNotice(detail::TrayHandle &tray, const String &title, const String &text, TBalloonFlags flags)
{
    // Notices pile up in order and leave the call count alone.
    tray.record.notices.push_back({title, text, flags});
}

detail::MenuHandle *CreateMenu(TPopupMenu &menu)
{
    return new detail::MenuHandle{&menu, {}};
}

void DestroyMenu(detail::MenuHandle *menu)
{
    delete menu;
}

void SetMenuItems(detail::MenuHandle &menu, const std::vector<detail::TMenuEntry> &items)
{
    ++menu.record.calls;
    testdouble::TMenuRecord &r = menu.record;
    // The four lists are parallel, so they are emptied and filled together: index i is the same
    // entry in each.
    r.captions.clear();
    r.checkable.clear();
    r.checked.clear();
    r.enabled.clear();
    for (const detail::TMenuEntry &item : items) {
        r.captions.push_back(item.separator ? String("-") : item.caption);
        r.checkable.push_back(item.checkable);
        r.checked.push_back(item.checked);
        r.enabled.push_back(item.enabled);
    }
}

} // namespace backend
} // namespace vcl
