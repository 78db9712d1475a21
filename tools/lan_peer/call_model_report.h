#pragma once

// For tests only: reports what this process's call model (the conversation it hosts or joined) shows, each change
// once: "roster 0,3,4" (the parties' member ids in order), "self N" (this party's own id), "camera M frame F" for
// each new pattern picture (pattern_picture.h) read from party M's camera picture, "camera M shows N" when party
// M's picture carries another member's pattern, "camera M stamp N" for each new picture N of a test-pattern camera,
// "share from M" once a shared screen of presenter M is decoded, and "chat M TEXT" for each chat line, M its writer.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace vorlyn::lanpeer {

class CallModelReport {
public:
    // Reports what changed since the last look; the owner calls it on the main thread.
    void Poll();
    // This party's member id once the model shows it.
    std::optional<std::uint16_t> Self() const { return self_; }
    // The parties' member ids in the last roster reported.
    const std::vector<std::uint16_t>& Roster() const { return ids_; }

private:
    void LookAtCamera(std::uint16_t id);
    void LookAtChat();
    void LookAtShare();

    std::vector<std::uint16_t> ids_;
    std::optional<std::uint16_t> self_;
    std::map<std::uint16_t, std::uint32_t> frames_;  // the last picture read of each party, as a mark
    std::size_t chatLines_ = 0;
    std::optional<std::uint16_t> shareFrom_;  // the presenter whose share was reported
};

}  // namespace vorlyn::lanpeer
