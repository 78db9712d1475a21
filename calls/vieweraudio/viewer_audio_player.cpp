#include "calls/vieweraudio/viewer_audio_player.h"

namespace vorlyn::vieweraudio {

Player& Player::Instance() {
    static Player* player = new Player();
    return *player;
}

Player& Player::MicInstance() {
    static Player* player = new Player();
    return *player;
}

void Player::SubmitOpus(std::uint64_t conversation, std::uint32_t source, const OpusPacket& packet) {
    if (packet.bytes == nullptr || packet.length == 0) return;
    vorlyn::MutexLock lock(mutex_);
    LaneStats& lane = lanes_[{conversation, source}];
    ++lane.packets;
    lane.bytes += packet.length;
    lane.lastSequence = packet.sequence;
}

void Player::ForgetConversation(std::uint64_t conversation) {
    vorlyn::MutexLock lock(mutex_);
    std::erase_if(lanes_, [conversation](const auto& entry) { return entry.first.first == conversation; });
}

bool Player::IsMuted() const {
    vorlyn::MutexLock lock(mutex_);
    return muted_;
}

void Player::SetMuted(bool muted) {
    vorlyn::MutexLock lock(mutex_);
    muted_ = muted;
}

void Player::Stop() {
    vorlyn::MutexLock lock(mutex_);
    lanes_.clear();
}

LaneStats Player::Lane(std::uint64_t conversation, std::uint32_t source) const {
    vorlyn::MutexLock lock(mutex_);
    const auto found = lanes_.find({conversation, source});
    return found == lanes_.end() ? LaneStats{} : found->second;
}

}  // namespace vorlyn::vieweraudio
