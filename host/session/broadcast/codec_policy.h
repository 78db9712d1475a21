#pragma once

// Which hardware video codec every viewer of the host shares: what each registered connection reported it can
// decode, and the sticky H.264-only flag that one H.264-only viewer raises for everybody until all have left.

#include <cstdint>
#include <optional>
#include <unordered_map>

namespace vorlyn::sharedvideo {

class CodecPolicy {
public:
    CodecPolicy();

    // A newly registered connection, not reported yet.
    void Add(std::uint64_t id);
    // The connection's report; an H.264-only viewer sets the sticky flag. Unknown ids change nothing.
    void Report(std::uint64_t id, bool hevcCapable);
    // The connection's handshake wait is over: without a report it counts as H.264 only.
    void FinishHandshake(std::uint64_t id);
    // False when the id was not registered. The last removal clears the sticky flag.
    bool Remove(std::uint64_t id);

    // 1 (H.264) while the sticky flag is set or nobody reported HEVC; otherwise 4 (HEVC).
    std::uint8_t SettledCodec() const;
    bool H264Only() const { return h264Only_; }
    bool Contains(std::uint64_t id) const { return reports_.contains(id); }

private:
    std::unordered_map<std::uint64_t, std::optional<bool>> reports_;  // empty: not reported; true: HEVC capable
    bool h264Only_ = false;
};

}  // namespace vorlyn::sharedvideo
