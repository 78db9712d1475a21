#pragma once

// The dashboard's self-drawn lists: the connection history (the Remote pane's recent list and the History pane)
// and the saved devices. Each keeps a copy of its store taken by Reload, paints one 54-point row per entry and
// hands every click and context-menu choice to its owner; only "remove from the address book" acts itself.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/rootview/dashboard_delegate.h"
#include "app/ui/primitives.h"
#include "directory/address_book.h"
#include "directory/connection_history.h"
#include "platform/ui/menu.h"
#include "platform/ui/view.h"

namespace vorlyn::app {

inline constexpr double kRowHeight = 54;

// The row's rectangle and, at its right end, the 32 x 24 box that edits the alias.
ui::Rect RowRect(int row, double width);
ui::Rect AliasEditRect(int row, double width);

// "never connected", "just now", "N min ago", "N h ago" or "N d ago" for a last connection at `lastConnected`
// (Unix seconds, 0 never) seen at `now`.
std::string LastSeenText(std::uint64_t lastConnected, std::uint64_t now);

class VorlYNRowListView : public platform::ui::View {
public:
    // `rowLimit` 0 or less shows every row.
    VorlYNRowListView(RowListKind kind, int rowLimit);

    // The owner must outlive the list, or be reset to null first.
    void SetOwner(VorlYNDashboardDelegate* owner) { owner_ = owner; }
    RowListKind Kind() const { return kind_; }
    int RowLimit() const { return rowLimit_; }
    // -1 for none; may point past the rows after a reload.
    int SelectedRow() const { return selectedRow_; }
    void ClearSelection() { Select(-1); }

    // Takes a fresh copy of the store, sizes the view to its rows (at least 1 point high, the given width) and
    // redraws.
    void Reload();
    void SetWidth(double width);
    int RowCount() const;
    // The dial target of a row of the copy (the row limit does not apply); empty outside it.
    std::string TargetAtRow(int row) const;

    void Draw(platform::ui::ViewRect dirty) override;
    void MouseDown(const platform::ui::MouseEvent& event) override;
    platform::ui::Menu* MenuForEvent(const platform::ui::MouseEvent& event) override;

private:
    int RowAt(double y) const;
    void ConnectToRow(int row);
    void Select(int row);

    RowListKind kind_;
    int rowLimit_;
    int selectedRow_ = -1;
    VorlYNDashboardDelegate* owner_ = nullptr;
    std::vector<ConnectionHistory::Entry> history_;
    std::vector<AddressBook::Entry> devices_;
    std::unique_ptr<platform::ui::Menu> menu_;
};

}  // namespace vorlyn::app
