#pragma once

// The participant's view of the current call or meeting: who takes part and the chat. Shared by the
// host's own view and the viewer's calls; every operation may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/mutex.h"

namespace vorlyn::call {

struct Participant {
    std::uint16_t id = 0;
    std::wstring name;
    bool isSelf = false;
};

struct ChatMessage {
    std::uint16_t memberId = 0;
    std::wstring senderName;
    std::wstring text;
    std::uint64_t timeMs = 0;  // since 1970
};

class CallState {
public:
    // The chat keeps this many newest lines.
    static constexpr std::size_t kMaxChatLines = 500;

    void UpsertParticipant(std::uint16_t id, std::wstring name, bool isSelf);
    void RemoveParticipant(std::uint16_t id);
    std::vector<Participant> Participants() const;

    // Appends a line and counts it as unread.
    void AppendChat(ChatMessage message);
    std::vector<ChatMessage> Chat() const;
    std::size_t UnreadChat() const;

    void Clear();

private:
    mutable Mutex mutex_;
    std::vector<Participant> participants_ VORLYN_GUARDED_BY(mutex_);
    std::deque<ChatMessage> chat_ VORLYN_GUARDED_BY(mutex_);
    std::size_t unread_ VORLYN_GUARDED_BY(mutex_) = 0;
};

}  // namespace vorlyn::call

namespace vorlyn::hostcall {

// The process-wide participant call state.
call::CallState& HostCallState();

}  // namespace vorlyn::hostcall
