/*
 * Builds menus on QMenu and QAction. A Menu owns its QMenu and a list of items, each paired with
 * one QAction; a click reaches the item through the action's triggered signal and runs its
 * callback with the item itself. A submenu is owned by the item that opens it, so a whole tree
 * goes with its top Menu.
 */
#include "platform/ui/menu.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

#include "platform/ui/key_mapping.h"
#include "platform/ui/text.h"
#include "platform/ui/widget.h"

namespace vorlyn::platform::ui {
namespace {

// Titles are plain text: Qt would take an '&' as the mark of the next letter's keyboard mnemonic and draw that
// letter (or a space) underlined, so each one is doubled to show as itself.
QString MenuText(std::string_view title) { return ToQString(title).replace(u'&', QStringLiteral("&&")); }

// Undoes MenuText, so a title stored as "Save && Quit" reads back as "Save & Quit".
std::string TitleOf(QString text) { return FromQString(text.replace(QStringLiteral("&&"), QStringLiteral("&"))); }

}  // namespace

MenuItem::MenuItem(QAction* native, std::unique_ptr<Menu> submenu) : native_(native), submenu_(std::move(submenu)) {
    // The lambda keeps a pointer to this item, so the item must not move while its action can
    // still send signals.
    QObject::connect(native_, &QAction::triggered, native_, [this] {
        if (action_) action_(*this);
    });
}

void MenuItem::SetTitle(std::string_view title) { native_->setText(MenuText(title)); }

std::string MenuItem::Title() const { return TitleOf(native_->text()); }

bool MenuItem::SetKeyEquivalent(std::string_view keys, unsigned modifiers) {
    if (keys.empty()) {
        native_->setShortcut({});
        return true;
    }
    const std::optional<KeyEquivalent> equivalent = ParseKeyEquivalent(keys, modifiers);
    // An unknown key string leaves the earlier shortcut in place.
    if (!equivalent) return false;
    native_->setShortcut(ToKeySequence(*equivalent));
    return true;
}

void MenuItem::SetKeyEquivalentShownOnly(bool shownOnly) {
    // A shortcut of the menu's own widget works only while that menu is open.
    native_->setShortcutContext(shownOnly ? Qt::WidgetShortcut : Qt::WindowShortcut);
}

void MenuItem::SetState(MenuItemState state) {
    state_ = state;
    // Mixed is checkable but unchecked, so the native action alone does not tell the three states
    // apart; state_ does.
    native_->setCheckable(state != MenuItemState::Off);
    native_->setChecked(state == MenuItemState::On);
}

void MenuItem::SetEnabled(bool enabled) { native_->setEnabled(enabled); }

bool MenuItem::IsEnabled() const { return native_->isEnabled(); }

void MenuItem::SetToolTip(std::string_view text) {
    native_->setToolTip(ToQString(text));
    // Qt menus show no action tooltips by default, so the action's parent menu is told to.
    if (QMenu* menu = qobject_cast<QMenu*>(native_->parent())) menu->setToolTipsVisible(true);
}

std::string MenuItem::ToolTip() const { return FromQString(native_->toolTip()); }

bool MenuItem::IsSeparator() const { return native_->isSeparator(); }

void MenuItem::Perform() {
    // Calls the callback directly: the native action sends no signal, and a checkable one keeps
    // its check mark as it is.
    if (native_->isEnabled() && action_) action_(*this);
}

Menu::Menu(std::string_view title) : menu_(std::make_unique<QMenu>(MenuText(title))) {}

Menu::~Menu() = default;

std::string Menu::Title() const { return TitleOf(menu_->title()); }

MenuItem& Menu::AddItem(std::string_view title, MenuItem::Action action, std::string_view keyEquivalent) {
    QAction* native = menu_->addAction(MenuText(title));
    // A menu's shortcuts work in the window whose menu bar holds it.
    native->setShortcutContext(Qt::WindowShortcut);
    // The constructor is private and open to Menu as a friend, which std::make_unique could not
    // use.
    items_.push_back(std::unique_ptr<MenuItem>(new MenuItem(native, nullptr)));
    // Stays valid when more items are added, since the vector holds pointers and not the items
    // themselves.
    MenuItem& item = *items_.back();
    item.SetAction(std::move(action));
    // The result is not looked at: with an unknown key the item is still added, just without a
    // shortcut.
    if (!keyEquivalent.empty()) item.SetKeyEquivalent(keyEquivalent);
    return item;
}

MenuItem& Menu::AddSeparator() {
    items_.push_back(std::unique_ptr<MenuItem>(new MenuItem(menu_->addSeparator(), nullptr)));
    return *items_.back();
}

MenuItem& Menu::AddSubmenu(std::unique_ptr<Menu> submenu) {
    // Qt's addMenu does not take ownership of a menu passed to it, so the item made next keeps the
    // submenu alive.
    QAction* native = menu_->addMenu(submenu->native());
    items_.push_back(std::unique_ptr<MenuItem>(new MenuItem(native, std::move(submenu))));
    return *items_.back();
}

MenuItem* Menu::ItemWithTag(int tag) {
    // Tags are 0 until set, so a search for 0 finds the first untagged item, which may be a
    // separator.
    for (const auto& item : items_) {
        if (item->Tag() == tag) return item.get();
    }
    return nullptr;
}

void Menu::PopUp(Widget& view, ViewPoint location) {
    if (view.native() == nullptr) return;
    // popup returns at once, before the user has chosen, so this Menu has to outlive the call.
    menu_->popup(view.native()->mapToGlobal(QPointF(location.x, location.y)).toPoint());
}

}  // namespace vorlyn::platform::ui
