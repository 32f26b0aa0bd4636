// The tray parity tests' view of the test double: its records, and the test as the user.
#include "tray.h"

#include <TestDouble.h>

namespace parity {

using namespace vcl::testdouble;

// Everything is copied out of the record, so reading the icon neither opens its menu nor changes
// what the returned value holds later.
HeldTray HeldBy(const TTrayIcon &tray)
{
    const TTrayRecord &r = RecordOf(tray);
    HeldTray held;
    held.hint = r.hint;
    for (const TIcon::TSize &size : r.icon)
        held.iconSizes.emplace_back(size.Width, size.Height);
    held.shown = r.visible;
    held.hasMenu = r.menu != nullptr;
    // The menu has a record of its own, reached through the pointer; with no menu the four lists
    // stay empty.
    if (r.menu != nullptr) {
        const TMenuRecord &m = RecordOf(*r.menu);
        held.captions = m.captions;
        held.checkable = m.checkable;
        held.checked = m.checked;
        held.enabled = m.enabled;
    }
    return held;
}

// HeldBy copies each recorded size in order, so the given list is expected back whole.
std::vector<std::pair<int, int>> ExpectedSizes(const std::vector<std::pair<int, int>> &given)
{
    return given;
}

std::optional<int> CallsTo(const TTrayIcon &tray)
{
    return RecordOf(tray).calls;
}

std::optional<int> CallsTo(const TPopupMenu &menu)
{
    return RecordOf(menu).calls;
}

std::optional<int> NoticesOf(const TTrayIcon &tray)
{
    return int(RecordOf(tray).notices.size());
}

void UserClicks(TTrayIcon &tray, bool twice)
{
    UserClicksTray(tray, twice);
}

void UserOpensMenu(TTrayIcon &tray)
{
    // Qualified because the unqualified name would find this function first and recurse without
    // end.
    vcl::testdouble::UserOpensMenu(tray);
}

void UserChooses(TTrayIcon &tray, int index)
{
    UserChoosesItem(tray, index);
}

} // namespace parity
