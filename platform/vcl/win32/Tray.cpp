// The Win32 backend's tray icon and popup menu: not written yet. Until it is, no notification area
// is reported, so a program that needs one says so and ends instead of running without an icon;
// nothing here pretends to show anything.
#include "Backend.h"

namespace vcl {
namespace detail {

struct TrayHandle {
    TTrayIcon *owner;
};

struct MenuHandle {
    TPopupMenu *owner;
};

} // namespace detail

namespace backend {

bool TrayHostAvailable()
{
    Initialize();
    return false;
}

detail::TrayHandle *CreateTray(TTrayIcon &tray)
{
    return new detail::TrayHandle{&tray};
}

void DestroyTray(detail::TrayHandle *tray)
{
    delete tray;
}

void SetTrayIcon(detail::TrayHandle &, const TIcon &) {}

void SetTrayHint(detail::TrayHandle &, const String &) {}

void SetTrayVisible(detail::TrayHandle &, bool) {}

void SetTrayMenu(detail::TrayHandle &, detail::MenuHandle *) {}

void ShowTrayNotice(detail::TrayHandle &, const String &, const String &, TBalloonFlags) {}

detail::MenuHandle *CreateMenu(TPopupMenu &menu)
{
    return new detail::MenuHandle{&menu};
}

void DestroyMenu(detail::MenuHandle *menu)
{
    delete menu;
}

void SetMenuItems(detail::MenuHandle &, const std::vector<detail::TMenuEntry> &) {}

} // namespace backend
} // namespace vcl
