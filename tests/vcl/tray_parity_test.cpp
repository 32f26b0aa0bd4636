// What the layer decides for a tray icon and its popup menu on every backend: a value the icon or
// an item has already reaches no backend, the menu's items as the backend shows them, and the
// user's clicks and choices as the components' events. How the user acts and what the backend
// holds come from the backend's helper in parity/.
#include "parity/tray.h"
#include "seen.h"

#include <vcl.h>
#include <vcl/Testing.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using parity::HeldBy;

// A picture set of three sizes, of one colour.
TIcon IconOf(std::uint32_t argb)
{
    TIcon icon;
    // Added out of order on purpose of the comparison below, which lists the sizes ascending. Each
    // size needs exactly size * size pixels, or AddSize throws.
    for (int size : {32, 16, 24})
        icon.AddSize(size, size, std::vector<std::uint32_t>(std::size_t(size * size), argb));
    return icon;
}

TEST(TrayParity, TheIconHoldsEverySizeItWasGiven)
{
    TTrayIcon tray(nullptr);
    tray.Icon->Assign(IconOf(0xFF00FF00));
    // The line break is part of the value and has to come back from the backend unchanged.
    tray.Hint = "Beta Audio device is available. Idle\nsecond line";
    tray.Visible = true;
    const parity::HeldTray held = HeldBy(tray);
    EXPECT_EQ(held.hint, "Beta Audio device is available. Idle\nsecond line");
    const std::vector<std::pair<int, int>> sizes = {{16, 16}, {24, 24}, {32, 32}};
    EXPECT_EQ(held.iconSizes, parity::ExpectedSizes(sizes));
    EXPECT_TRUE(held.shown);
    // Hiding leaves the component alive, so the backend can still be asked about it.
    tray.Visible = false;
    EXPECT_FALSE(HeldBy(tray).shown);
}

TEST(TrayParity, AValueTheIconHasReachesNoBackend)
{
    TTrayIcon tray(nullptr);
    TPopupMenu menu(nullptr);
    TMenuItem item(nullptr);
    item.Caption = "&Quit";
    menu.Items->Add(&item);
    tray.Icon->Assign(IconOf(0xFF0000FF));
    tray.Hint = "a reading";
    tray.Visible = true;
    tray.PopupMenu = &menu;
    // The baseline is taken after the whole set-up, so only calls made from here on count. A
    // backend that keeps no count gives an empty optional; two empty ones compare equal, and the
    // checks after the loop then hold trivially.
    const std::optional<int> trayCalls = parity::CallsTo(tray), menuCalls = parity::CallsTo(menu);
    // An unchanged refresh, many times over: the same hint, an equal picture set, the same state.
    for (int tick = 0; tick < 10; ++tick) {
        tray.Hint = String("a reading");
        // A new TIcon is built on each pass, so the picture must be recognised by its sizes and
        // pixels, not by its identity.
        tray.Icon->Assign(IconOf(0xFF0000FF));
        tray.Visible = true;
        tray.PopupMenu = &menu;
        item.Caption = "&Quit";
        item.Checked = false;
        item.Enabled = true;
    }
    EXPECT_EQ(parity::CallsTo(tray), trayCalls);
    EXPECT_EQ(parity::CallsTo(menu), menuCalls);
    EXPECT_EQ(HeldBy(tray).hint, "a reading");
    // A new one does.
    tray.Hint = "another reading";
    tray.Icon->Assign(IconOf(0xFFFF0000));
    // Two values changed, the hint and the picture, and each may cost exactly one call. Skipped
    // where no calls are counted.
    if (trayCalls) {
        EXPECT_EQ(parity::CallsTo(tray), *trayCalls + 2);
    }
    EXPECT_EQ(HeldBy(tray).hint, "another reading");
}

TEST(TrayParity, TheMenuShowsItsItemsAsTheyAreNow)
{
    TTrayIcon tray(nullptr);
    TPopupMenu menu(nullptr);
    TMenuItem open(nullptr), notify(nullptr), line(nullptr), quit(nullptr);
    open.Caption = "&Open the monitor";
    notify.Caption = "&Notify on change";
    // AutoCheck alone makes an item checkable, before it has ever been checked.
    notify.AutoCheck = true;
    // A caption of a single dash is the separating line. It keeps its place among the items, so it
    // has an entry in each list below.
    line.Caption = "-";
    quit.Caption = "&Quit";
    for (TMenuItem *item : {&open, &notify, &line, &quit})
        menu.Items->Add(item);
    tray.PopupMenu = &menu;
    // Shown: a notification area tells only the menu of an icon it holds.
    tray.Visible = true;
    parity::HeldTray held = HeldBy(tray);
    // The lists below mean something only if the backend holds a menu, so the test stops here
    // otherwise.
    ASSERT_TRUE(held.hasMenu);
    EXPECT_EQ(held.captions, (std::vector<String>{"&Open the monitor", "&Notify on change", "-", "&Quit"}));
    EXPECT_EQ(held.checkable, (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(held.checked, (std::vector<bool>{false, false, false, false}));

    notify.Checked = true;
    quit.Enabled = false;
    // The held state is a copy taken at the time of the call, so it is fetched again after the
    // changes.
    held = HeldBy(tray);
    EXPECT_EQ(held.checked, (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(held.enabled, (std::vector<bool>{true, true, true, false}));
    // A checked item shows its check even when it is no choice of the user's.
    open.Checked = true;
    // Here open has no AutoCheck and is checkable only through Checked; notify is so through
    // AutoCheck.
    EXPECT_EQ(HeldBy(tray).checkable, (std::vector<bool>{true, true, false, false}));
    open.Checked = false;

    // Removing an item does not destroy it: line is a local of this test and lives on outside the
    // menu.
    menu.Items->Remove(&line);
    EXPECT_EQ(HeldBy(tray).captions, (std::vector<String>{"&Open the monitor", "&Notify on change", "&Quit"}));
    {
        // This item is destroyed while still in the menu, and its destructor has to take it out.
        // The count goes from 3 to 4 inside the block and back to 3 after it.
        TMenuItem gone(nullptr);
        gone.Caption = "Gone";
        menu.Items->Add(&gone);
        EXPECT_EQ(HeldBy(tray).captions.size(), 4u);
    }
    EXPECT_EQ(HeldBy(tray).captions, (std::vector<String>{"&Open the monitor", "&Notify on change", "&Quit"}));
    // Items go into the menu's own Items; putting one under another item is refused with an
    // Exception.
    EXPECT_THROW(open.Add(&quit), Exception);
}

TEST(TrayParity, ClicksAndChoicesComeBackAsEvents)
{
    TTrayIcon tray(nullptr);
    TPopupMenu menu(nullptr);
    TMenuItem open(nullptr), notify(nullptr), quit(nullptr);
    std::vector<String> events;
    int popups = 0;
    open.Caption = "&Open";
    // A wrong sender would leave a "?" in the list, which the final comparison catches.
    open.OnClick = [&](TObject *sender) { events.push_back(sender == &open ? "open" : "?"); };
    notify.Caption = "&Notify";
    notify.AutoCheck = true;
    // Reads Checked inside the handler, so the check must already have been toggled when OnClick
    // runs: the first choice reports "notify on", the second "notify off".
    notify.OnClick = [&](TObject *) { events.push_back(notify.Checked ? "notify on" : "notify off"); };
    quit.Caption = "&Quit";
    quit.Enabled = false;
    quit.OnClick = [&](TObject *) { events.push_back("quit"); };
    for (TMenuItem *item : {&open, &notify, &quit})
        menu.Items->Add(item);
    // The caption is changed while the menu is opening, and the backend must hold the new one once
    // UserOpensMenu returns.
    menu.OnPopup = [&](TObject *) {
        ++popups;
        // What the menu shows is brought up to date as it opens.
        open.Caption = "&Open the monitor";
    };
    tray.OnClick = [&](TObject *sender) { events.push_back(sender == &tray ? "click" : "?"); };
    tray.OnDblClick = [&](TObject *) { events.push_back("double click"); };
    tray.PopupMenu = &menu;
    tray.Visible = true;

    parity::UserClicks(tray, false);
    parity::UserClicks(tray, false);
    // The flag asks for a double click. It adds "double click" alone to the events, with no
    // further "click" before it.
    parity::UserClicks(tray, true);
    parity::UserOpensMenu(tray);
    EXPECT_GE(popups, 1);
    EXPECT_EQ(HeldBy(tray).captions.front(), "&Open the monitor");
    // Items are chosen by their position in the menu: 0 is open, 1 is notify, 2 is quit.
    parity::UserChooses(tray, 0);
    parity::UserChooses(tray, 1);
    EXPECT_EQ(HeldBy(tray).checked, (std::vector<bool>{false, true, false}));
    parity::UserChooses(tray, 1);
    EXPECT_EQ(HeldBy(tray).checked, (std::vector<bool>{false, false, false}));
    // Quit is disabled, so choosing it must add nothing: the expected list ends with "notify off".
    parity::UserChooses(tray, 2);
    EXPECT_EQ(events, (std::vector<String>{"click", "click", "double click", "open", "notify on", "notify off"}));
}

TEST(TrayParity, AnExceptionInAHandlerGoesToTheExceptionBox)
{
    // Has to exist before the first handler throws, since it answers the boxes and notes only
    // those shown during its life. Its default answer dismisses each box at once.
    qelt::test::ErrorBoxUser user;
    TTrayIcon tray(nullptr);
    TPopupMenu menu(nullptr);
    TMenuItem item(nullptr);
    item.Caption = "&Fail";
    item.OnClick = [](TObject *) { throw Exception("could not"); };
    menu.Items->Add(&item);
    tray.PopupMenu = &menu;
    tray.OnClick = [](TObject *) { throw Exception("no click"); };
    tray.Visible = true;
    // Neither call may let the handler's exception out into the test. The boxes are noted in the
    // order shown, so the menu's message comes before the click's.
    parity::UserChooses(tray, 0);
    parity::UserClicks(tray, false);
    std::vector<String> shown;
    for (const qelt::test::TShownBox &box : user.Boxes())
        shown.push_back(box.message);
    EXPECT_EQ(shown, (std::vector<String>{"could not", "no click"}));
}

TEST(TrayParity, ANoticeNeedsAText)
{
    TTrayIcon tray(nullptr);
    tray.Icon->Assign(IconOf(0xFF00FF00));
    tray.Visible = true;
    tray.BalloonTitle = "Qelt USB Audio";
    tray.ShowBalloonHint();
    // A title without a text shows no notice. A backend that cannot count notices passes here
    // through the 0.
    EXPECT_EQ(parity::NoticesOf(tray).value_or(0), 0);
    tray.BalloonHint = "No USB Audio device";
    tray.ShowBalloonHint();
    // Unlike an unchanged hint, a repeated notice is not dropped: both calls count, which makes 2.
    tray.ShowBalloonHint();
    if (const std::optional<int> notices = parity::NoticesOf(tray)) {
        EXPECT_EQ(*notices, 2);
    }
}

TEST(TrayParity, AMenuAndItsIconMayGoInEitherOrder)
{
    {
        TTrayIcon tray(nullptr);
        auto menu = std::make_unique<TPopupMenu>(nullptr);
        tray.PopupMenu = menu.get();
        // The menu goes first here, and the icon must forget it: its pointer becomes null and the
        // backend holds no menu.
        menu.reset();
        EXPECT_EQ(static_cast<TPopupMenu *>(tray.PopupMenu), nullptr);
        EXPECT_FALSE(HeldBy(tray).hasMenu);
    }
    TPopupMenu menu(nullptr);
    auto item = std::make_unique<TMenuItem>(nullptr);
    menu.Items->Add(item.get());
    {
        TTrayIcon tray(nullptr);
        // The other order: the icon goes at the end of this block while its menu lives on, still
        // holding its item.
        tray.PopupMenu = &menu;
    }
    // An item that outlives its menu leaves it when it goes.
    auto later = std::make_unique<TMenuItem>(nullptr);
    {
        TPopupMenu shortLived(nullptr);
        shortLived.Items->Add(later.get());
    }
    // The menu this item was added to is already gone, so its destructor must not reach for it.
    later.reset();
    EXPECT_EQ(menu.Items->Count(), 1);
}

TEST(TrayParity, AnIconsSizesMustHoldTheirPixels)
{
    TIcon icon;
    // One pixel short of the 16 * 16 = 256 needed.
    EXPECT_THROW(icon.AddSize(16, 16, std::vector<std::uint32_t>(15)), Exception);
    // No pixels do match 0 * 0, so an empty size is refused in its own right.
    EXPECT_THROW(icon.AddSize(0, 0, {}), Exception);
    icon.AddSize(16, 16, std::vector<std::uint32_t>(256, 1));
    // A size given twice replaces the earlier picture: one entry remains, with pixels of value 2.
    icon.AddSize(16, 16, std::vector<std::uint32_t>(256, 2));
    ASSERT_EQ(icon.Sizes().size(), 1u);
    EXPECT_EQ(icon.Sizes().front().Pixels.front(), 2u);
}

} // namespace
