/*
 * Turns the call model's current state into one report line per change, by comparing each look
 * with what the previous looks left in the members. Poll walks the participants first, so self and
 * camera lines come before the roster line that names a newcomer, and chat and the share follow. A
 * camera picture is read only as it stands at the moment of the look, while chat lines are caught
 * up by index, so several new ones are reported in one pass.
 */
#include "tools/lan_peer/call_model_report.h"

#include <span>
#include <string>
#include <utility>

#include "calls/state/call_state.h"
#include "foundation/activity_log.h"
#include "platform/camera/test_pattern_camera.h"
#include "tools/lan_peer/pattern_picture.h"
#include "tools/lan_peer/peer_process.h"

namespace vorlyn::lanpeer {

void CallModelReport::Poll() {
    const call::CallState& model = hostcall::HostCallState();
    std::vector<std::uint16_t> ids;
    for (const call::ParticipantInfo& party : model.Participants()) {
        ids.push_back(party.id);
        if (party.isSelf && self_ != party.id) {
            self_ = party.id;
            Report("self " + std::to_string(party.id));
        }
        if (!party.isSelf && party.hasFrame) LookAtCamera(party.id);
    }
    // Order counts as well: the same ids in another order make a new roster. An empty first roster
    // equals the initial ids_ and reports nothing.
    if (ids != ids_) {
        ids_ = std::move(ids);
        std::string line = "roster ";
        for (std::size_t index = 0; index < ids_.size(); ++index) {
            line += (index == 0 ? "" : ",") + std::to_string(ids_[index]);
        }
        Report(line);
    }
    LookAtChat();
    LookAtShare();
}

void CallModelReport::LookAtCamera(std::uint16_t id) {
    std::optional<PatternMark> mark;
    std::optional<platform::camera::TestPatternStamp> stamp;
    hostcall::HostCallState().WithFrame(id, [&](int width, int height, const std::uint8_t* pixels) {
        // Casting the width first makes the whole product std::size_t instead of int; each pixel
        // takes four bytes.
        const std::span bytes(pixels, static_cast<std::size_t>(width) * height * 4);
        mark = ReadPattern(width, height, bytes);
        if (!mark && width == platform::camera::kTestPatternWidth && height == platform::camera::kTestPatternHeight) {
            stamp = platform::camera::ReadTestPatternStamp(bytes, width, height);
        }
    });
    if (stamp) {
        // An existing entry is left as it is, so `added` marks a party's first picture, which is
        // reported even when its number is 0.
        const auto [at, added] = frames_.try_emplace(id, stamp->frameNumber);
        if (!added && at->second == stamp->frameNumber) return;
        at->second = stamp->frameNumber;
        Report("camera " + std::to_string(id) + " stamp " + std::to_string(stamp->frameNumber));
        return;
    }
    if (!mark) return;
    // Member and frame share one value, so a change of either counts as new: member 3 with frame 5
    // gives 0x00030005.
    const std::uint32_t seen = static_cast<std::uint32_t>(mark->member) << 16 | mark->frame;
    const auto [at, added] = frames_.try_emplace(id, seen);
    if (!added && at->second == seen) return;
    at->second = seen;
    Report(mark->member == id ? "camera " + std::to_string(id) + " frame " + std::to_string(mark->frame)
                              : "camera " + std::to_string(id) + " shows " + std::to_string(mark->member));
}

void CallModelReport::LookAtShare() {
    const call::CallState& model = hostcall::HostCallState();
    const std::uint16_t presenter = model.Presenter();
    if (presenter == call::kNobody) {
        // Forgetting the presenter lets the same member be reported again after a break in
        // sharing.
        shareFrom_.reset();
        return;
    }
    if (shareFrom_ == presenter) return;
    bool decoded = false;
    model.WithShareFrame([&decoded](int, int, const std::uint8_t*) { decoded = true; });
    // shareFrom_ stays unset for this presenter, so the next Poll tries again until a picture is
    // there.
    if (!decoded) return;
    shareFrom_ = presenter;
    Report("share from " + std::to_string(presenter));
}

void CallModelReport::LookAtChat() {
    const std::vector<call::ChatMessage> log = hostcall::HostCallState().ChatLog();
    for (std::size_t index = chatLines_; index < log.size(); ++index) {
        Report("chat " + std::to_string(log[index].sender) + " " + WideToUtf8(log[index].text));
    }
    chatLines_ = log.size();
}

}  // namespace vorlyn::lanpeer
