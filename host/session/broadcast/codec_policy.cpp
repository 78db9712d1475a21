/*
 * Reduces the viewers' answers to one codec number, with the sticky flag overruling whatever the
 * map still holds.
 */
#include "host/session/broadcast/codec_policy.h"

#include <algorithm>

#include "host/capture/video/native_video_encoder.h"

namespace vorlyn::sharedvideo {

CodecPolicy::CodecPolicy() { reports_.max_load_factor(1.0f); }

void CodecPolicy::Add(std::uint64_t id) { reports_.insert({id, std::nullopt}); }

void CodecPolicy::Report(std::uint64_t id, bool hevcCapable) {
    const auto entry = reports_.find(id);
    if (entry == reports_.end()) {
        return;
    }
    entry->second = hevcCapable;
    if (!hevcCapable) {
        h264Only_ = true;
    }
}

void CodecPolicy::FinishHandshake(std::uint64_t id) {
    const auto entry = reports_.find(id);
    // An answer that came in time stands; only an empty entry becomes H.264 only.
    if (entry != reports_.end() && !entry->second.has_value()) {
        entry->second = false;
        h264Only_ = true;
    }
}

bool CodecPolicy::Remove(std::uint64_t id) {
    const bool known = reports_.erase(id) != 0;
    // If one viewer reports HEVC and another H.264 only, the second one leaving keeps the first on
    // H.264; the flag falls once the map is empty.
    if (reports_.empty()) {
        h264Only_ = false;
    }
    return known;
}

std::uint8_t CodecPolicy::SettledCodec() const {
    if (h264Only_) {
        return kVideoCodecH264;
    }
    // An empty optional compares unequal to true, so a silent viewer never counts as HEVC.
    const bool anyHevc =
        std::any_of(reports_.begin(), reports_.end(), [](const auto& entry) { return entry.second == true; });
    return anyHevc ? kVideoCodecHevc : kVideoCodecH264;
}

}  // namespace vorlyn::sharedvideo
