// What the tray parity tests need of the backend they run on: what it holds of a tray icon and its
// menu, and the user acting on them. One implementation per backend beside this file; the tests
// (tray_parity_test.cpp) are the same on each.
#pragma once

#include <vcl.h>

#include <optional>
#include <utility>
#include <vector>

namespace parity {

struct HeldTray {
    String hint;
    std::vector<std::pair<int, int>> iconSizes; // width and height of each size the icon can show
    bool shown = false;
    bool hasMenu = false;
    // The menu's items as the backend shows them: "-" for a separator.
    std::vector<String> captions;
    std::vector<bool> checkable;
    std::vector<bool> checked;
    std::vector<bool> enabled;
};
HeldTray HeldBy(const TTrayIcon &tray);
/** The sizes HeldBy reads back of an icon given these: all of them, or on a backend that gives the
 * notification area the one picture it shows, that one. */
std::vector<std::pair<int, int>> ExpectedSizes(const std::vector<std::pair<int, int>> &given);

/** How many times the layer asked the backend to set something on the icon, and on its menu, where
 * the backend can tell. */
std::optional<int> CallsTo(const TTrayIcon &tray);
std::optional<int> CallsTo(const TPopupMenu &menu);
/** The notices the backend was asked to show for the icon, where it can tell. */
std::optional<int> NoticesOf(const TTrayIcon &tray);

/** The user clicks the icon (twice: the second click of a double click), opens its menu, chooses
 * an item of the menu by its place there (on a backend where choosing opens the menu first, and
 * where HeldBy reads the menu while it is open, the menu tells it is opening each time). */
void UserClicks(TTrayIcon &tray, bool twice);
void UserOpensMenu(TTrayIcon &tray);
void UserChooses(TTrayIcon &tray, int index);

} // namespace parity
