/*
 * Holds the participant list, chat log and unread count behind one mutex, which each method takes
 * for its whole body. Readers get copies, so what they hold stays valid, though perhaps out of
 * date, while other threads change the state. One instance, created on first use, serves the whole
 * process.
 */
#include "calls/registry/call_state.h"

#include <algorithm>
#include <utility>

namespace vorlyn::call {

void CallState::UpsertParticipant(std::uint16_t id, std::wstring name, bool isSelf) {
    MutexLock lock(mutex_);
    // A known id is updated in place, so ids stay unique and a renamed participant keeps its
    // position in the list.
    const auto entry = std::ranges::find(participants_, id, &Participant::id);
    if (entry == participants_.end()) {
        participants_.push_back({id, std::move(name), isSelf});
    } else {
        entry->name = std::move(name);
        entry->isSelf = isSelf;
    }
}

void CallState::RemoveParticipant(std::uint16_t id) {
    MutexLock lock(mutex_);
    std::erase_if(participants_, [id](const Participant& participant) { return participant.id == id; });
}

std::vector<Participant> CallState::Participants() const {
    MutexLock lock(mutex_);
    return participants_;
}

void CallState::AppendChat(ChatMessage message) {
    MutexLock lock(mutex_);
    chat_.push_back(std::move(message));
    if (chat_.size() > kMaxChatLines) chat_.pop_front();
    // Runs after the trim so the count never exceeds the lines kept: with 500 unread, one more
    // drops the oldest and min(501, 500) leaves 500.
    unread_ = std::min(unread_ + 1, chat_.size());
}

std::vector<ChatMessage> CallState::Chat() const {
    MutexLock lock(mutex_);
    return {chat_.begin(), chat_.end()};
}

std::size_t CallState::UnreadChat() const {
    MutexLock lock(mutex_);
    return unread_;
}

void CallState::Clear() {
    MutexLock lock(mutex_);
    participants_.clear();
    chat_.clear();
    unread_ = 0;
}

}  // namespace vorlyn::call

namespace vorlyn::hostcall {

call::CallState& HostCallState() {
    // Never destroyed: call threads may still reach it while the process exits.
    static auto& state = *new call::CallState;
    return state;
}

}  // namespace vorlyn::hostcall
