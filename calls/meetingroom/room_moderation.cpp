/*
 * Turns a participant snapshot into the moderation actions offered for one member, as a single
 * chat toggle or a whole menu, without sending anything or keeping state.
 */
#include "calls/meetingroom/room_moderation.h"

#include <algorithm>
#include <string>

#include "calls/meetingroom/meeting_room_view.h"

namespace vorlyn::meetingroom {

namespace {

using M = MeetingModeration;

const call::ParticipantInfo* Find(const std::vector<call::ParticipantInfo>& people, std::uint16_t who) {
    const auto found = std::ranges::find(people, who, &call::ParticipantInfo::id);
    return found == people.end() ? nullptr : &*found;
}

}  // namespace

MeetingModeration ChatToggleAction(const std::vector<call::ParticipantInfo>& people, std::uint16_t who) {
    const call::ParticipantInfo* person = Find(people, who);
    return person == nullptr || person->chatAllowed ? M::kForbidChat : M::kAllowChat;
}

std::vector<PersonMenuItem> PersonMenuItems(const std::vector<call::ParticipantInfo>& people, std::uint16_t presenter,
                                            std::uint16_t who) {
    const call::ParticipantInfo* person = Find(people, who);
    // A member who may share but has not started counts here too, so the menu offers the stop
    // entry for an unused permission. The presenter test still works when the member is missing
    // from the snapshot.
    const bool presenting = presenter == who || (person != nullptr && person->mayShare);
    const bool chatAllowed = person == nullptr || person->chatAllowed;
    const std::string name = person != nullptr && !person->name.empty() ? NameOf(person->name) : "this guest";

    const auto item = [&](std::string title, M action) {
        return PersonMenuItem{.title = std::move(title), .action = static_cast<int>(action), .who = who, .name = name};
    };
    std::vector<PersonMenuItem> items;
    items.push_back(presenting ? item("Stop their screen sharing", M::kForbidShare)
                               : item("Allow screen sharing", M::kAllowShare));
    items.push_back(chatAllowed ? item("Stop them chatting", M::kForbidChat) : item("Let them chat", M::kAllowChat));
    // The separator sets no action, so whoever handles an item has to test separator first.
    items.emplace_back().separator = true;
    items.push_back(item("Remove from meeting", M::kRemove));
    items.push_back(item("Ban from this meeting", M::kRemoveAndBan));
    // Flags the item pushed just above. OnPersonMenu asks for confirmation on this flag, not on
    // the action, so it must stay directly after the ban's push.
    items.back().ban = true;
    return items;
}

}  // namespace vorlyn::meetingroom
