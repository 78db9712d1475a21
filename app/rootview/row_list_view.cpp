/*
 * Paints the rows of a history or device list and turns mouse input into calls on the owner.
 * Reload refreshes the store for the list's kind, copies it and resizes the view; drawing, hit
 * testing and the context menu then work from that copy, so later store changes stay unseen until
 * the next Reload. Aliases of history rows and in the menu are the exception: they are looked up
 * in the address book on use. Painting and hit testing both derive a row's place from kRowHeight
 * and must stay in step.
 */
#include "app/rootview/row_list_view.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/ui/list_rows.h"
#include "foundation/activity_log.h"
#include "foundation/display_text.h"
#include "platform/clipboard.h"

namespace vorlyn::app {

namespace {

using platform::ui::MenuItem;
using platform::ui::MouseEvent;

// A clock set before 1970 gives a negative count; it is clamped to 0 because the unsigned cast
// would turn it into a huge time.
std::uint64_t UnixSecondsNow() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count(), 0));
}

// An alias equal to the target counts as unset, so the item offers to set a name instead of
// quoting the ID.
std::string RenameTitle(const std::string& target, const std::string& alias) {
    if (alias.empty() || alias == target) return "Setează Nume / Alias...";
    return "Redenumește \"" + DisplayText(alias) + "\"...";
}

}  // namespace

ui::Rect RowRect(int row, double width) { return {0, kRowHeight * row, width, kRowHeight * (row + 1)}; }

// At width 400, row 2 gets x 357 to 389 and y 115 to 139.
ui::Rect AliasEditRect(int row, double width) {
    return {width - 43, kRowHeight * row + 7, width - 11, kRowHeight * row + 31};
}

std::string LastSeenText(std::uint64_t lastConnected, std::uint64_t now) {
    if (lastConnected == 0) return "never connected";
    // Must precede the subtraction: both values are unsigned, so a connection time ahead of the
    // clock would wrap to an enormous age.
    if (now <= lastConnected) return "just now";
    const std::uint64_t d = now - lastConnected;
    if (d < 60) return "just now";
    // Divisions round down: 3599 s reads "59 min ago", 7300 s reads "2 h ago".
    if (d < 3600) return std::to_string(d / 60) + " min ago";
    if (d < 86400) return std::to_string(d / 3600) + " h ago";
    return std::to_string(d / 86400) + " d ago";
}

VorlYNRowListView::VorlYNRowListView(RowListKind kind, int rowLimit) : kind_(kind), rowLimit_(rowLimit) {
    SetAcceptsFirstResponder(true);
}

void VorlYNRowListView::Reload() {
    if (kind_ == RowListKind::kDevices) {
        AddressBook::Instance().Load();
        devices_ = AddressBook::Instance().Snapshot();
    } else {
        ConnectionHistory::Instance().Load();
        history_ = ConnectionHistory::Instance().Snapshot();
    }
    // Keeps the width but recomputes the height, which depends on the copy just taken.
    SetWidth(Frame().width);
}

void VorlYNRowListView::SetWidth(double width) {
    const platform::ui::ViewRect frame = Frame();
    SetFrame({frame.x, frame.y, width, std::max(RowCount() * kRowHeight, 1.0)});
    SetNeedsDisplay();
}

int VorlYNRowListView::RowCount() const {
    const int n = static_cast<int>(kind_ == RowListKind::kDevices ? devices_.size() : history_.size());
    // With a limit of 5, 12 entries give 5 rows and 3 entries give 3.
    return rowLimit_ >= 1 ? std::min(rowLimit_, n) : n;
}

std::string VorlYNRowListView::TargetAtRow(int row) const {
    if (row < 0) return {};
    const auto index = static_cast<std::size_t>(row);
    if (kind_ == RowListKind::kDevices) return index < devices_.size() ? devices_[index].deviceId : std::string();
    return index < history_.size() ? WideToUtf8(history_[index].target) : std::string();
}

int VorlYNRowListView::RowAt(double y) const {
    // Rounds down before the range check, so y = -5 becomes row -1; a plain cast to int would
    // truncate it to row 0.
    const double row = std::floor(y / kRowHeight);
    if (row < 0 || row >= RowCount()) return -1;
    return static_cast<int>(row);
}

void VorlYNRowListView::Draw(platform::ui::ViewRect dirty) {
    const int n = RowCount();
    const double width = Bounds().width;
    // Read once per paint, so every row's age is measured from the same moment.
    const std::uint64_t now = UnixSecondsNow();
    for (int i = 0; i < n; ++i) {
        const ui::Rect rect = RowRect(i, width);
        // Rows that only touch the dirty area's edge are skipped: for y 54 to 108 just row 1 is
        // drawn.
        if (rect.bottom <= dirty.y || rect.top >= dirty.y + dirty.height) continue;
        const bool selected = i == selectedRow_;
        if (kind_ == RowListKind::kDevices) {
            const AddressBook::Entry& entry = devices_[static_cast<std::size_t>(i)];
            ui::DrawDeviceRow(rect, selected, DisplayText(entry.alias), DisplayText(entry.deviceId),
                              DisplayText(entry.detail), LastSeenText(entry.lastConnected, now), false);
        } else {
            const ConnectionHistory::Entry& row = history_[static_cast<std::size_t>(i)];
            const std::string target = WideToUtf8(row.target);
            // Held in a local so that the c_str() pointer below stays valid during the draw call.
            const std::string label = WideToUtf8(ConnectionHistory::OutcomeLabel(row.outcome));
            ui::DrawHistoryRow(rect, selected, WideToUtf8(ConnectionHistory::FormatWhen(row.when)), DisplayText(target),
                               DisplayText(AddressBook::Instance().AliasFor(target)), label.c_str(),
                               ConnectionHistory::OutcomeColor(row.outcome), row.durationSeconds);
        }
    }
}

void VorlYNRowListView::Select(int row) {
    selectedRow_ = row;
    SetNeedsDisplay();
}

void VorlYNRowListView::MouseDown(const MouseEvent& event) {
    const int row = RowAt(event.location.y);
    // Runs even for -1, so a click below the last row clears the selection.
    Select(row);
    if (row < 0) return;
    const std::string target = TargetAtRow(row);
    if (target.empty()) return;
    // Tested before the target is handed over, so a click in the alias box neither selects the
    // target with the owner nor connects on a double click.
    if (ui::PtInRect(AliasEditRect(row, Bounds().width), {event.location.x, event.location.y})) {
        if (owner_ != nullptr) owner_->DashboardEditAliasForTarget(target);
        return;
    }
    if (owner_ != nullptr) owner_->DashboardSelectTarget(target);
    if (event.clickCount >= 2 && owner_ != nullptr) owner_->DashboardConnectToRow(selectedRow_, kind_);
}

void VorlYNRowListView::ConnectToRow(int row) {
    // The row is checked again here because the list may have shrunk between opening the menu and
    // choosing the item.
    if (row >= 0 && row < RowCount() && owner_ != nullptr) owner_->DashboardConnectToRow(row, kind_);
}

platform::ui::Menu* VorlYNRowListView::MenuForEvent(const MouseEvent& event) {
    const int row = RowAt(event.location.y);
    // Unlike MouseDown, a miss leaves the current selection alone.
    if (row < 0) return nullptr;
    Select(row);
    const std::string target = TargetAtRow(row);
    if (target.empty()) return nullptr;
    if (owner_ != nullptr) owner_->DashboardSelectTarget(target);

    auto menu = std::make_unique<platform::ui::Menu>();
    // The row must be stored as std::int64_t, the exact type std::get_if asks for; another type
    // would make the item do nothing.
    menu->AddItem("Conectează-te", [this](MenuItem& item) {
        if (const auto* value = std::get_if<std::int64_t>(&item.Represented())) ConnectToRow(static_cast<int>(*value));
    }).SetRepresentedValue(std::int64_t{row});
    menu->AddSeparator();
    menu->AddItem(RenameTitle(target, AddressBook::Instance().AliasFor(target)), [this](MenuItem& item) {
        const auto* value = std::get_if<std::string>(&item.Represented());
        if (value != nullptr && !value->empty() && owner_ != nullptr) owner_->DashboardEditAliasForTarget(*value);
    }).SetRepresentedValue(target);
    menu->AddItem("Copiază ID", [](MenuItem& item) {
        const auto* value = std::get_if<std::string>(&item.Represented());
        if (value != nullptr && !value->empty()) platform::SystemClipboard().WriteText(*value);
    }).SetRepresentedValue(target);
    if (kind_ == RowListKind::kDevices) {
        menu->AddSeparator();
        // The item carries the target, not the row number, so the removal does not depend on row
        // order; Reload then rebuilds the rows.
        menu->AddItem("Șterge din agendă", [this](MenuItem& item) {
            const auto* value = std::get_if<std::string>(&item.Represented());
            if (value == nullptr || value->empty()) return;
            AddressBook::Instance().Remove(*value);
            Reload();
        }).SetRepresentedValue(target);
    }
    // The list owns the menu, and the returned pointer is valid until the next menu replaces it or
    // the list is destroyed.
    menu_ = std::move(menu);
    return menu_.get();
}

}  // namespace vorlyn::app
