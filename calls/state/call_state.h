#pragma once

// The model of the current call or meeting as this machine shows it: who takes part with their
// microphone, camera and sharing state, each party's latest camera picture, the presented screen,
// who is speaking, and the chat. One mutex guards everything; every operation is safe from any
// thread. Pictures are 4 bytes per pixel (B, G, R, A in memory), rows without padding.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/mutex.h"

namespace vorlyn::call {

enum class ConversationKind : std::uint8_t { DirectCall = 0, Meeting = 1 };

constexpr std::uint16_t kNobody = 65535;

// A copy of one party for readers: no picture, no speaking level.
struct ParticipantInfo {
    std::uint16_t id = 0;
    std::wstring name;
    bool mic = false;
    bool camera = false;
    bool isSelf = false;
    bool hasFrame = false;
    bool videoWithheld = false;
    bool mayShare = false;
    bool shareRequested = false;
    std::uint16_t shareRequestSeq = 0;
    bool chatAllowed = true;
};

struct ChatMessage {
    std::uint16_t sender = 0;
    std::wstring name;  // the sender's display name when known
    std::wstring text;
    std::uint64_t id = 0;    // the message id the chat record carries
    std::uint64_t time = 0;  // seconds since 1970; 0 is stamped with the current time on appending
};

// Sees a picture under the state's lock: must neither keep the pointer nor call back into the state.
using FrameVisitor = std::function<void(int width, int height, const std::uint8_t* pixels)>;

class CallState {
public:
    static constexpr std::size_t kMaxChatMessages = 500;

    // Conversation.
    void SetKind(ConversationKind kind);
    ConversationKind Kind() const;
    void SetRemoteActive(bool on);
    bool RemoteActive() const;
    void SetPresenter(std::uint16_t id);
    std::uint16_t Presenter() const;
    void SetChatHostOnly(bool on);
    bool ChatHostOnly() const;
    void Clear();

    // Participants, kept sorted by id. Operations on an unknown id do nothing.
    void UpsertParticipant(std::uint16_t id, std::wstring name, bool isSelf);
    void RemoveParticipant(std::uint16_t id);
    void SetDeviceState(std::uint16_t id, bool mic, bool camera);
    void SetVideoWithheld(std::uint16_t id, bool withheld);
    void SetShareState(std::uint16_t id, bool mayShare, bool requested, std::uint16_t requestSeq);
    void SetChatAllowed(std::uint16_t id, bool allowed);
    std::vector<ParticipantInfo> Participants() const;
    bool Lists(std::uint16_t id) const;

    // Pictures.
    bool SubmitFrame(std::uint16_t id, int width, int height, const std::uint8_t* pixels, std::size_t length);
    void ClearFrame(std::uint16_t id);
    void WithFrame(std::uint16_t id, const FrameVisitor& visitor) const;
    bool SubmitShareFrame(int width, int height, const std::uint8_t* pixels, std::size_t length);
    void WithShareFrame(const FrameVisitor& visitor) const;
    void ClearShareFrame();

    // Speaking levels: the audio path only tries the lock and never waits for readers.
    bool TrySubmitSpeechLevel(std::uint16_t id, float level, std::uint64_t nowMs);
    float SpeechLevel(std::uint16_t id, std::uint64_t nowMs) const;

    // Chat, oldest first, at most kMaxChatMessages.
    void AppendChat(ChatMessage message);
    std::vector<ChatMessage> ChatLog() const;
    std::size_t UnreadChatCount() const;
    void MarkChatRead();

private:
    struct Entry {
        ParticipantInfo info;
        float speechLevel = 0;
        std::uint64_t speechMs = 0;
        int frameWidth = 0;
        int frameHeight = 0;
        std::vector<std::uint8_t> frame;
    };

    static std::uint16_t IdOf(const Entry& entry) { return entry.info.id; }

    Entry* FindLocked(std::uint16_t id) VORLYN_REQUIRES(mutex_);
    const Entry* FindLocked(std::uint16_t id) const VORLYN_REQUIRES(mutex_);
    void DropShareFrameLocked() VORLYN_REQUIRES(mutex_);

    mutable Mutex mutex_;
    ConversationKind kind_ VORLYN_GUARDED_BY(mutex_) = ConversationKind::Meeting;
    bool remoteActive_ VORLYN_GUARDED_BY(mutex_) = false;
    std::vector<Entry> entries_ VORLYN_GUARDED_BY(mutex_);
    std::deque<ChatMessage> chat_ VORLYN_GUARDED_BY(mutex_);
    std::uint64_t readMark_ VORLYN_GUARDED_BY(mutex_) = 0;
    std::uint16_t presenter_ VORLYN_GUARDED_BY(mutex_) = kNobody;
    bool chatHostOnly_ VORLYN_GUARDED_BY(mutex_) = false;
    int shareWidth_ VORLYN_GUARDED_BY(mutex_) = 0;
    int shareHeight_ VORLYN_GUARDED_BY(mutex_) = 0;
    std::vector<std::uint8_t> shareFrame_ VORLYN_GUARDED_BY(mutex_);
};

// This machine's own speaking level: one word read and written without any lock. The low 16 bits
// hold the level scaled to 0..65535, the high 48 bits the steady-clock milliseconds it was measured.
void SubmitLocalSpeechLevel(float level, std::uint64_t nowMs);
void ClearLocalSpeechLevel();
std::uint64_t LocalSpeechWord();

}  // namespace vorlyn::call

namespace vorlyn::hostcall {

// The process-wide call model: the conversation this machine hosts or takes part in.
call::CallState& HostCallState();

}  // namespace vorlyn::hostcall
