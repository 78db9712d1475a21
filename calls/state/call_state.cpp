/*
 * Keeps the state of one conversation behind a single mutex: participants in id order with their
 * latest pictures and speech levels, the shared picture, and the chat log with its read mark.
 * Feeding threads submit copies, and readers get copies or a visitor call made under the lock. The
 * local speaker's level lives outside, in one process-wide atomic word, so submitting it takes no
 * lock. Remote control and a shared picture exclude each other, with remote control winning.
 */
#include "calls/state/call_state.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace vorlyn::call {

namespace {

// A level older than this reads as silence; it fades out linearly after kFullLevelMs.
constexpr std::uint64_t kFullLevelMs = 60;
constexpr std::uint64_t kMaxLevelAgeMs = 319;
// The fade joins the full level without a step: (320 - 60) / 260 is 1 at 60 ms, and the line would
// reach 0 at 320 ms.
constexpr float kFadeEndMs = 320;
constexpr float kFadeSpanMs = 260;

// The low 16 bits hold the level and the bits above them its time in milliseconds. Sharing one
// atomic word keeps a level and its time together for readers; 0 means no level.
std::atomic<std::uint64_t> g_localSpeech{0};

float Clamped(float level) {
    // NaN and infinities become silence here, before std::min or an integer conversion sees them.
    if (!std::isfinite(level) || level < 0) return 0;
    return std::min(level, 1.0f);
}

std::uint64_t NowSeconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

bool PictureFits(int width, int height, const std::uint8_t* pixels, std::size_t length) {
    if (width < 1 || height < 1 || pixels == nullptr) return false;
    // Dividing the length avoids a product that could overflow. For 640 x 480, 1228800 bytes give
    // 480 rows and fit, while one byte fewer gives 479 and is refused.
    return length / 4 / static_cast<std::size_t>(width) >= static_cast<std::size_t>(height);
}

}  // namespace

void SubmitLocalSpeechLevel(float level, std::uint64_t nowMs) {
    // Clamping first keeps the result within 16 bits, so it cannot spill into the time: 0.5
    // becomes 32767 and 1.0 becomes 65535.
    const auto scaled = static_cast<std::uint64_t>(Clamped(level) * 65535.0f);
    g_localSpeech.store(scaled | (nowMs << 16), std::memory_order_relaxed);
}

void ClearLocalSpeechLevel() { g_localSpeech.store(0, std::memory_order_relaxed); }

std::uint64_t LocalSpeechWord() { return g_localSpeech.load(std::memory_order_relaxed); }

CallState::Entry* CallState::FindLocked(std::uint16_t id) {
    const auto entry = std::ranges::find(entries_, id, &IdOf);
    return entry == entries_.end() ? nullptr : &*entry;
}

const CallState::Entry* CallState::FindLocked(std::uint16_t id) const {
    const auto entry = std::ranges::find(entries_, id, &IdOf);
    return entry == entries_.end() ? nullptr : &*entry;
}

void CallState::DropShareFrameLocked() {
    shareWidth_ = 0;
    shareHeight_ = 0;
    shareFrame_.clear();
}

void CallState::SetKind(ConversationKind kind) {
    MutexLock lock(mutex_);
    kind_ = kind;
    // Remote control exists only in direct calls, so the kind must be set to DirectCall before
    // SetRemoteActive(true) can take effect.
    if (kind == ConversationKind::Meeting) remoteActive_ = false;
}

ConversationKind CallState::Kind() const {
    MutexLock lock(mutex_);
    return kind_;
}

void CallState::SetRemoteActive(bool on) {
    MutexLock lock(mutex_);
    if (!on || kind_ != ConversationKind::DirectCall) {
        remoteActive_ = false;
        return;
    }
    // Turning remote control on also ends any presentation, so no old shared picture remains to be
    // shown. Turning it off does not bring the presenter back.
    remoteActive_ = true;
    presenter_ = kNobody;
    DropShareFrameLocked();
}

bool CallState::RemoteActive() const {
    MutexLock lock(mutex_);
    return remoteActive_;
}

void CallState::SetPresenter(std::uint16_t id) {
    MutexLock lock(mutex_);
    // While remote control is active a presenter is not accepted. Changing from one presenter to
    // another keeps the last shared picture until a new one replaces it or it is cleared.
    presenter_ = remoteActive_ ? kNobody : id;
    if (presenter_ == kNobody) DropShareFrameLocked();
}

bool CallState::Lists(std::uint16_t id) const {
    MutexLock lock(mutex_);
    return FindLocked(id) != nullptr;
}

std::uint16_t CallState::Presenter() const {
    MutexLock lock(mutex_);
    return presenter_;
}

void CallState::SetChatHostOnly(bool on) {
    MutexLock lock(mutex_);
    chatHostOnly_ = on;
}

bool CallState::ChatHostOnly() const {
    MutexLock lock(mutex_);
    return chatHostOnly_;
}

void CallState::Clear() {
    MutexLock lock(mutex_);
    // The local level belongs to the process, not to this object, so it is cleared only when this
    // conversation lists the local participant.
    if (std::ranges::any_of(entries_, [](const Entry& entry) { return entry.info.isSelf; })) ClearLocalSpeechLevel();
    kind_ = ConversationKind::Meeting;
    remoteActive_ = false;
    chatHostOnly_ = false;
    entries_.clear();
    chat_.clear();
    readMark_ = 0;
    presenter_ = kNobody;
    DropShareFrameLocked();
}

void CallState::UpsertParticipant(std::uint16_t id, std::wstring name, bool isSelf) {
    MutexLock lock(mutex_);
    // A known id only gets its name and self flag updated; its device state, permissions, picture
    // and level are kept.
    if (Entry* entry = FindLocked(id)) {
        entry->info.name = std::move(name);
        entry->info.isSelf = isSelf;
        return;
    }
    Entry entry;
    entry.info.id = id;
    entry.info.name = std::move(name);
    entry.info.isSelf = isSelf;
    // Inserting at the upper bound keeps the entries in ascending id order, which is the order
    // Participants() returns.
    const auto place = std::ranges::upper_bound(entries_, id, {}, &IdOf);
    entries_.insert(place, std::move(entry));
}

void CallState::RemoveParticipant(std::uint16_t id) {
    MutexLock lock(mutex_);
    const auto entry = std::ranges::find(entries_, id, &IdOf);
    if (entry == entries_.end()) return;
    if (entry->info.isSelf) ClearLocalSpeechLevel();
    entries_.erase(entry);
}

void CallState::SetDeviceState(std::uint16_t id, bool mic, bool camera) {
    MutexLock lock(mutex_);
    Entry* entry = FindLocked(id);
    if (entry == nullptr) return;
    entry->info.mic = mic;
    entry->info.camera = camera;
    // Dropping the level with the microphone keeps an old one from being heard again if the
    // microphone comes back within the fade time.
    if (!mic) {
        entry->speechLevel = 0;
        entry->speechMs = 0;
        if (entry->info.isSelf) ClearLocalSpeechLevel();
    }
    if (!camera) {
        entry->frame.clear();
        entry->frameWidth = 0;
        entry->frameHeight = 0;
        entry->info.hasFrame = false;
    }
}

void CallState::SetVideoWithheld(std::uint16_t id, bool withheld) {
    MutexLock lock(mutex_);
    Entry* entry = FindLocked(id);
    if (entry == nullptr || entry->info.videoWithheld == withheld) return;
    entry->info.videoWithheld = withheld;
    // Lifting the withholding restores nothing: hasFrame stays false until another picture is
    // submitted.
    if (withheld) {
        entry->frame.clear();
        entry->frameWidth = 0;
        entry->frameHeight = 0;
        entry->info.hasFrame = false;
    }
}

void CallState::SetShareState(std::uint16_t id, bool mayShare, bool requested, std::uint16_t requestSeq) {
    MutexLock lock(mutex_);
    if (Entry* entry = FindLocked(id)) {
        entry->info.mayShare = mayShare;
        entry->info.shareRequested = requested;
        entry->info.shareRequestSeq = requestSeq;
    }
}

void CallState::SetChatAllowed(std::uint16_t id, bool allowed) {
    MutexLock lock(mutex_);
    if (Entry* entry = FindLocked(id)) entry->info.chatAllowed = allowed;
}

std::vector<ParticipantInfo> CallState::Participants() const {
    MutexLock lock(mutex_);
    std::vector<ParticipantInfo> participants;
    participants.reserve(entries_.size());
    for (const Entry& entry : entries_) {
        participants.push_back(entry.info);
    }
    return participants;
}

bool CallState::SubmitFrame(std::uint16_t id, int width, int height, const std::uint8_t* pixels, std::size_t length) {
    if (!PictureFits(width, height, pixels, length)) return false;
    MutexLock lock(mutex_);
    Entry* entry = FindLocked(id);
    if (entry == nullptr) return false;
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    // Only the bytes the dimensions call for are copied; extra bytes at the end of the input are
    // ignored.
    entry->frame.assign(pixels, pixels + bytes);
    entry->frameWidth = width;
    entry->frameHeight = height;
    entry->info.hasFrame = true;
    return true;
}

void CallState::ClearFrame(std::uint16_t id) {
    MutexLock lock(mutex_);
    if (Entry* entry = FindLocked(id)) {
        entry->frame.clear();
        entry->frameWidth = 0;
        entry->frameHeight = 0;
        entry->info.hasFrame = false;
    }
}

void CallState::WithFrame(std::uint16_t id, const FrameVisitor& visitor) const {
    if (!visitor) return;
    MutexLock lock(mutex_);
    const Entry* entry = FindLocked(id);
    if (entry == nullptr || !entry->info.hasFrame) return;
    // The visitor runs with the mutex held, so the pixels cannot change under it. It should be
    // brief, and the pointer must not be kept after it returns.
    visitor(entry->frameWidth, entry->frameHeight, entry->frame.data());
}

bool CallState::SubmitShareFrame(int width, int height, const std::uint8_t* pixels, std::size_t length) {
    if (!PictureFits(width, height, pixels, length)) return false;
    MutexLock lock(mutex_);
    // Checked under the lock, so a picture decoded before remote control began cannot reappear
    // after the share was dropped.
    if (remoteActive_) return false;
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    shareFrame_.assign(pixels, pixels + bytes);
    shareWidth_ = width;
    shareHeight_ = height;
    return true;
}

void CallState::WithShareFrame(const FrameVisitor& visitor) const {
    if (!visitor) return;
    MutexLock lock(mutex_);
    if (shareFrame_.empty()) return;
    visitor(shareWidth_, shareHeight_, shareFrame_.data());
}

void CallState::ClearShareFrame() {
    MutexLock lock(mutex_);
    DropShareFrameLocked();
}

bool CallState::TrySubmitSpeechLevel(std::uint16_t id, float level, std::uint64_t nowMs) {
    // A caller never waits here: when the mutex is busy the level is dropped and false returned.
    // False also covers an unknown id, a muted participant and the local one, whose level comes
    // through SubmitLocalSpeechLevel.
    if (!mutex_.try_lock()) return false;
    Entry* entry = FindLocked(id);
    const bool stored = entry != nullptr && entry->info.mic && !entry->info.isSelf;
    if (stored) {
        entry->speechLevel = Clamped(level);
        entry->speechMs = nowMs;
    }
    mutex_.unlock();
    return stored;
}

float CallState::SpeechLevel(std::uint16_t id, std::uint64_t nowMs) const {
    float level = 0;
    std::uint64_t at = 0;
    {
        MutexLock lock(mutex_);
        const Entry* entry = FindLocked(id);
        if (entry == nullptr || !entry->info.mic) return 0;
        if (entry->info.isSelf) {
            const std::uint64_t word = LocalSpeechWord();
            level = static_cast<float>(word & 0xFFFF) / 65535.0f;
            at = word >> 16;
        } else {
            level = entry->speechLevel;
            at = entry->speechMs;
        }
    }
    // Time 0 marks a missing level. A time later than nowMs is rejected because the unsigned
    // subtraction below would wrap to a huge age.
    if (at == 0 || at > nowMs || !std::isfinite(level)) return 0;
    const std::uint64_t age = nowMs - at;
    if (age > kMaxLevelAgeMs) return 0;
    // A level of 0.8 that is 190 ms old fades by (320 - 190) / 260 = 0.5 and reads as 0.4.
    const float fade = age <= kFullLevelMs ? 1.0f : (kFadeEndMs - static_cast<float>(age)) / kFadeSpanMs;
    return Clamped(level) * fade;
}

void CallState::AppendChat(ChatMessage message) {
    if (message.time == 0) message.time = NowSeconds();
    MutexLock lock(mutex_);
    chat_.push_back(std::move(message));
    while (chat_.size() > kMaxChatMessages) {
        chat_.pop_front();
        // readMark_ counts read messages from the front, so it moves with the removed one: 3 read
        // of 5 becomes 2 read of 4, leaving 2 unread either way. With nothing read, the oldest
        // unread message is lost.
        if (readMark_ > 0) --readMark_;
    }
}

std::vector<ChatMessage> CallState::ChatLog() const {
    MutexLock lock(mutex_);
    return {chat_.begin(), chat_.end()};
}

std::size_t CallState::UnreadChatCount() const {
    MutexLock lock(mutex_);
    return chat_.size() > readMark_ ? chat_.size() - static_cast<std::size_t>(readMark_) : 0;
}

void CallState::MarkChatRead() {
    MutexLock lock(mutex_);
    readMark_ = chat_.size();
}

}  // namespace vorlyn::call

namespace vorlyn::hostcall {

// The first call creates the state, and the language guarantees that this happens once even when
// several threads arrive together.
call::CallState& HostCallState() {
    // Never destroyed: call threads may still reach it while the process exits.
    static auto& state = *new call::CallState;
    return state;
}

}  // namespace vorlyn::hostcall
