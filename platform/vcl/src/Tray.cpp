// The tray icon, its popup menu and the icon's picture set, for every backend: a value the icon or
// an item has already reaches no backend, a menu's items reach it whole and only when they change,
// and what the user does with the icon or the menu comes back as the components' events.
#include "Backend.h"

#include <algorithm>

namespace vcl {

namespace detail {

// The handle's type is defined by the backend, so only the backend can delete it.
void TrayDeleter::operator()(TrayHandle *tray) const
{
    backend::DestroyTray(tray);
}

void MenuDeleter::operator()(MenuHandle *menu) const
{
    backend::DestroyMenu(menu);
}

// The backend reports a click here. Guard sends an exception from the handler to the exception
// box, so that it does not unwind through the backend's loop.
void TrayClicked(TTrayIcon &tray, bool twice)
{
    const TNotifyEvent &handler = twice ? tray.OnDblClick : tray.OnClick;
    if (handler)
        Guard([&] { handler(&tray); });
}

void MenuOpening(TPopupMenu &menu)
{
    if (menu.OnPopup)
        Guard([&] { menu.OnPopup(&menu); });
}

// The choice goes through Click, so a disabled item does nothing, and an index outside the list is
// ignored.
void MenuItemChosen(TPopupMenu &menu, int index)
{
    // The backend's index is into the items it was last given, which are the menu's now.
    if (index >= 0 && index < menu.Items->Count())
        Guard([&] { menu.Items->Items(index)->Click(); });
}

} // namespace detail

// Keeps one picture per Width x Height, ordered by area. With 16 x 16 (256) and 32 x 32 (1024)
// held, a 24 x 24 picture (576) goes between them.
void TIcon::AddSize(int Width, int Height, std::vector<std::uint32_t> Pixels)
{
    // The signs are tested first: a negative size would turn into a huge std::size_t in the
    // product.
    if (Width <= 0 || Height <= 0 || Pixels.size() != std::size_t(Width) * std::size_t(Height))
        throw Exception("An icon's picture must have Width x Height pixels");
    TSize size{Width, Height, std::move(Pixels)};
    auto at = std::find_if(sizes_.begin(), sizes_.end(),
                           [&](const TSize &held) { return held.Width == Width && held.Height == Height; });
    if (at != sizes_.end()) {
        if (*at == size)
            return;
        *at = std::move(size);
    } else {
        // Stops at the first larger area, so a picture of equal area goes after those held, and
        // the largest goes to the end.
        at = std::find_if(sizes_.begin(), sizes_.end(),
                          [&](const TSize &held) { return held.Width * held.Height > Width * Height; });
        sizes_.insert(at, std::move(size));
    }
    Changed();
}

// Equal sizes count as no change, so OnChange is not called for them.
void TIcon::Assign(const TIcon &source)
{
    if (&source == this || source.sizes_ == sizes_)
        return;
    sizes_ = source.sizes_;
    Changed();
}

void TIcon::Clear()
{
    if (sizes_.empty())
        return;
    sizes_.clear();
    Changed();
}

void TIcon::Changed()
{
    if (OnChange)
        OnChange();
}

TMenuItem::TMenuItem(TComponent *AOwner) : TComponent(AOwner) {}

// Leaving through Remove makes the parent's menu send its list without this item. The items below
// are only detached, not deleted.
TMenuItem::~TMenuItem()
{
    if (parent_ != nullptr)
        parent_->Remove(this);
    for (TMenuItem *item : items_)
        item->parent_ = nullptr;
}

void TMenuItem::SetCaption(String value)
{
    if (value == caption_)
        return;
    caption_ = std::move(value);
    Changed();
}

void TMenuItem::SetChecked(bool value)
{
    if (value == checked_)
        return;
    checked_ = value;
    Changed();
}

void TMenuItem::SetEnabled(bool value)
{
    if (value == enabled_)
        return;
    enabled_ = value;
    Changed();
}

void TMenuItem::SetAutoCheck(bool value)
{
    if (value == autoCheck_)
        return;
    autoCheck_ = value;
    Changed();
}

// The check mark is toggled before OnClick runs, so the handler sees the new state.
void TMenuItem::Click()
{
    if (!enabled_)
        return;
    if (autoCheck_)
        Checked = !checked_;
    if (OnClick)
        OnClick(this);
}

// Only the root item of a popup menu has menu_ set, so a menu is one level deep. An item that is
// already somewhere is moved, and adding it again to the same parent puts it last.
void TMenuItem::Add(TMenuItem *Item)
{
    if (menu_ == nullptr)
        throw Exception("A menu item holds no items of its own: add it to a popup menu's Items");
    if (Item == nullptr || Item == this)
        throw Exception("A menu item cannot be added there");
    if (Item->parent_ != nullptr)
        Item->parent_->Remove(Item);
    Item->parent_ = this;
    items_.push_back(Item);
    menu_->ItemsChanged();
}

// Item is dereferenced only after it was found in the list, so a null or foreign pointer does
// nothing. The item itself is not deleted.
void TMenuItem::Remove(TMenuItem *Item)
{
    if (std::erase(items_, Item) == 0)
        return;
    Item->parent_ = nullptr;
    if (menu_ != nullptr)
        menu_->ItemsChanged();
}

// An item outside a menu only stores its new value; the backend gets it with the whole list once
// the item is added.
void TMenuItem::Changed()
{
    if (parent_ != nullptr && parent_->menu_ != nullptr)
        parent_->menu_->ItemsChanged();
}

TPopupMenu::TPopupMenu(TComponent *AOwner)
    : TComponent(AOwner), Items(new TMenuItem(nullptr)), items_(Items), menu_(backend::CreateMenu(*this))
{
    // From here on the root accepts items, since Add refuses while menu_ is null.
    items_->menu_ = this;
}

TPopupMenu::~TPopupMenu()
{
    // The icons' fields are cleared directly, because SetPopupMenu would erase from trays_ while
    // this loop walks it.
    for (TTrayIcon *tray : trays_) {
        tray->popupMenu_ = nullptr;
        backend::SetTrayMenu(*tray->tray_, nullptr);
    }
    // The items outlive the menu when their owner deletes them later: they leave it first.
    items_->menu_ = nullptr;
}

// Each item gives one entry, separators included, so that positions agree with Items. "Open", "-",
// "Quit" give three entries, and choosing "Quit" comes back to MenuItemChosen as index 2.
void TPopupMenu::ItemsChanged()
{
    std::vector<detail::TMenuEntry> entries;
    for (TMenuItem *item : items_->items_) {
        detail::TMenuEntry entry;
        entry.separator = item->caption_ == "-";
        if (!entry.separator)
            entry.caption = item->caption_;
        // An item checked by the program needs a check mark too, even without AutoCheck.
        entry.checkable = item->autoCheck_ || item->checked_;
        entry.checked = item->checked_;
        entry.enabled = item->enabled_;
        entries.push_back(std::move(entry));
    }
    backend::SetMenuItems(*menu_, entries);
}

bool TTrayIcon::HostAvailable()
{
    return backend::TrayHostAvailable();
}

TTrayIcon::TTrayIcon(TComponent *AOwner)
    : TComponent(AOwner), Icon(new TIcon), icon_(Icon), tray_(backend::CreateTray(*this))
{
    // An empty icon is not sent, so after Clear the backend keeps the picture it was last given.
    Icon->OnChange = [this] {
        if (!Icon->Empty())
            backend::SetTrayIcon(*tray_, *Icon);
    };
}

// Takes the icon out of the menu's trays_, which ~TPopupMenu would otherwise follow to a destroyed
// icon.
TTrayIcon::~TTrayIcon()
{
    SetPopupMenu(nullptr);
}

void TTrayIcon::SetHint(std::string_view value)
{
    // Each refresh sets the hint, nearly always to the text it has.
    if (value == hint_)
        return;
    hint_.assign(value);
    backend::SetTrayHint(*tray_, hint_);
}

void TTrayIcon::SetVisible(bool value)
{
    if (value == visible_)
        return;
    visible_ = value;
    backend::SetTrayVisible(*tray_, value);
}

// Keeps both directions in step: a menu's trays_ holds exactly the icons whose popupMenu_ is that
// menu.
void TTrayIcon::SetPopupMenu(TPopupMenu *value)
{
    if (value == popupMenu_)
        return;
    if (popupMenu_ != nullptr)
        std::erase(popupMenu_->trays_, this);
    popupMenu_ = value;
    if (value != nullptr)
        value->trays_.push_back(this);
    backend::SetTrayMenu(*tray_, value != nullptr ? &value->Handle() : nullptr);
}

// A notice without text is not shown, while an empty title is passed on. Nothing is compared with
// the last notice, so each call shows one again.
void TTrayIcon::ShowBalloonHint()
{
    if (BalloonHint.empty())
        return;
    backend::ShowTrayNotice(*tray_, BalloonTitle, BalloonHint, BalloonFlags);
}

} // namespace vcl
