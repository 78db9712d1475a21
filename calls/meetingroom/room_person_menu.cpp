/*
 * Builds the host's menu for a member from the current model, shows it through the environment's
 * hook or a native menu, and sends the chosen action to the delegate; both ways end in
 * OnPersonMenu.
 */
#include "calls/meetingroom/meeting_room_view.h"

#include "calls/meetingroom/room_actions.h"
#include "calls/meetingroom/room_moderation.h"

// The host's menu for one member, popped up under the row's "•••" button; the ban asks first.

namespace vorlyn::meetingroom {

void MeetingRoomView::ShowPersonMenu(const PersonControl& control) {
    if (!hostSide_ || control.isSelf) return;
    const call::CallState& state = State();
    const std::vector<PersonMenuItem> items = PersonMenuItems(state.Participants(), state.Presenter(), control.id);
    const ui::Point at{control.menuButton.left, control.menuButton.bottom + 4};
    if (environment_.popUpPersonMenu) {
        environment_.popUpPersonMenu(items, at, [this](const PersonMenuItem& item) { OnPersonMenu(item); });
        return;
    }
    // Held in a member, not a local, so the menu still exists after this method returns; the next
    // one shown replaces it.
    personMenu_ = std::make_unique<platform::ui::Menu>();
    for (const PersonMenuItem& item : items) {
        if (item.separator) {
            personMenu_->AddSeparator();
        } else {
            // The item is captured by copy because the items vector is gone once this method
            // returns.
            personMenu_->AddItem(item.title, [this, item](platform::ui::MenuItem&) { OnPersonMenu(item); });
        }
    }
    personMenu_->PopUp(*this, {at.x, at.y});
}

void MeetingRoomView::OnPersonMenu(const PersonMenuItem& item) {
    if (item.separator) return;
    // Declining the question sends nothing. A plain removal is not flagged and goes out at once.
    if (item.ban && !environment_.confirmBan(item.name)) return;
    Tell(actions_, &MeetingRoomDelegate::MeetingRoomModerate, static_cast<MeetingModeration>(item.action), item.who);
}

}  // namespace vorlyn::meetingroom
