/*
 * Copies the newest decoded share picture out of the call state when it differs from the last
 * copy, then encodes it and writes it to the report's path, keeping a minimum interval between
 * write attempts.
 */
#include "tools/lan_peer/share_report.h"

#include <algorithm>
#include <span>

#include "calls/state/call_state.h"
#include "platform/atomic_file.h"
#include "tools/lan_peer/peer_process.h"
#include "tools/lan_peer/picture_report.h"

namespace vorlyn::lanpeer {

void ShareReport::Poll() {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastWrite_ < kPictureWriteInterval) return;
    bool changed = false;
    hostcall::HostCallState().WithShareFrame([&](int width, int height, const std::uint8_t* pixels) {
        const std::span bgra(pixels, static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
        // The size is compared as well as the bytes, since a 2 x 8 and a 4 x 4 picture both take
        // 64 bytes.
        if (static_cast<std::uint32_t>(width) == width_ && static_cast<std::uint32_t>(height) == height_ &&
            std::ranges::equal(bgra, bgra_)) {
            return;
        }
        width_ = static_cast<std::uint32_t>(width);
        height_ = static_cast<std::uint32_t>(height);
        bgra_.assign(bgra.begin(), bgra.end());
        changed = true;
    });
    // An unchanged picture leaves lastWrite_ alone, so the next Poll looks again at once and a new
    // picture is not held back.
    if (!changed) return;
    lastWrite_ = now;
    const std::vector<std::uint8_t> bytes = EncodePictureReport(width_, height_, bgra_, {});
    if (!platform::WriteFileAtomically(path_, std::span<const std::uint8_t>(bytes), 0600)) {
        Report("error share not written");
        return;
    }
    Report("share written " + std::to_string(++written_));
}

}  // namespace vorlyn::lanpeer
