#pragma once

// The viewer's sound players: one mixes the host's computer sound of every session ("system"), the
// other the voices of calls ("mic"). Each packet belongs to a lane, a pair of conversation (or
// stream) id and source (or member) id. Playback is not built yet: a player counts what reaches
// each lane, for the decoder and output to take over.

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>

#include "platform/mutex.h"

namespace vorlyn::vieweraudio {

struct OpusPacket {
    const std::uint8_t* bytes = nullptr;
    std::size_t length = 0;
    std::uint32_t sequence = 0;
    std::uint32_t sampleRate = 0;
    std::uint8_t channels = 0;
    std::uint8_t frameMs = 0;
};

struct LaneStats {
    std::uint64_t packets = 0;
    std::uint64_t bytes = 0;
    std::uint32_t lastSequence = 0;
};

class Player {
public:
    // The process-wide players, never destroyed.
    static Player& Instance();
    static Player& MicInstance();

    void SubmitOpus(std::uint64_t conversation, std::uint32_t source, const OpusPacket& packet);
    void ForgetConversation(std::uint64_t conversation);
    bool IsMuted() const;
    void SetMuted(bool muted);
    void Stop();

    // What reached the lane so far; zeros for a lane that never had a packet.
    LaneStats Lane(std::uint64_t conversation, std::uint32_t source) const;

private:
    Player() = default;

    mutable vorlyn::Mutex mutex_;
    std::map<std::pair<std::uint64_t, std::uint32_t>, LaneStats> lanes_ VORLYN_GUARDED_BY(mutex_);
    bool muted_ VORLYN_GUARDED_BY(mutex_) = false;
};

}  // namespace vorlyn::vieweraudio
