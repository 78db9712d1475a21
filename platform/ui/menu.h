#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/ui/geometry.h"
#include "platform/ui/key_codes.h"

class QAction;
class QMenu;

namespace vorlyn::platform::ui {

class Menu;
class Widget;

enum class MenuItemState { Off, On, Mixed };

// The value an item carries for its action, such as the row it acts on.
using RepresentedValue = std::variant<std::monostate, std::int64_t, std::string>;

// One entry of a menu: an action item, a separator or a submenu. Owned by its menu.
class MenuItem {
public:
    using Action = std::function<void(MenuItem&)>;

    MenuItem(const MenuItem&) = delete;
    MenuItem& operator=(const MenuItem&) = delete;

    void SetTitle(std::string_view title);
    std::string Title() const;
    void SetAction(Action action) { action_ = std::move(action); }
    // A one-character key string ("q", "," ...; an upper-case letter adds Shift) with modifiers, Command by
    // default; empty removes it. False for a key string that names no key.
    bool SetKeyEquivalent(std::string_view keys, unsigned modifiers = kModifierCommand);
    // The key equivalent is only shown: another item of the window answers the same key, and two that answer it
    // would cancel each other out.
    void SetKeyEquivalentShownOnly(bool shownOnly);
    void SetTag(int tag) { tag_ = tag; }
    int Tag() const { return tag_; }
    // On shows a check mark; Mixed shows none.
    void SetState(MenuItemState state);
    MenuItemState State() const { return state_; }
    void SetEnabled(bool enabled);
    bool IsEnabled() const;
    // Shown while the pointer rests on the item; empty removes it.
    void SetToolTip(std::string_view text);
    std::string ToolTip() const;
    void SetRepresentedValue(RepresentedValue value) { represented_ = std::move(value); }
    const RepresentedValue& Represented() const { return represented_; }

    bool IsSeparator() const;
    Menu* Submenu() const { return submenu_.get(); }
    // Runs the action as a click on the item does (nothing when disabled).
    void Perform();

    QAction* native() const { return native_; }

private:
    friend class Menu;
    MenuItem(QAction* native, std::unique_ptr<Menu> submenu);

    QAction* native_;  // owned by the menu's native menu
    Action action_;
    int tag_ = 0;
    MenuItemState state_ = MenuItemState::Off;
    RepresentedValue represented_;
    std::unique_ptr<Menu> submenu_;
};

class Menu {
public:
    explicit Menu(std::string_view title = {});
    ~Menu();
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;

    std::string Title() const;
    MenuItem& AddItem(std::string_view title, MenuItem::Action action = {}, std::string_view keyEquivalent = {});
    MenuItem& AddSeparator();
    // An item titled by the submenu's title that opens it.
    MenuItem& AddSubmenu(std::unique_ptr<Menu> submenu);

    std::size_t ItemCount() const { return items_.size(); }
    MenuItem& ItemAt(std::size_t index) { return *items_.at(index); }
    // The first item with that tag, or null.
    MenuItem* ItemWithTag(int tag);

    // Opens the menu at a point of a view.
    void PopUp(Widget& view, ViewPoint location);

    QMenu* native() const { return menu_.get(); }

private:
    std::vector<std::unique_ptr<MenuItem>> items_;
    // Declared last, so destroyed first: its actions go before the items that their signals reach.
    std::unique_ptr<QMenu> menu_;
};

}  // namespace vorlyn::platform::ui
