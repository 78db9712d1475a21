#pragma once

// The registered connections in the order they arrived; the first one owns the network feedback that steers the
// capture session.

#include <cstdint>
#include <optional>
#include <vector>

namespace vorlyn::sharedvideo {

class TelemetryOrder {
public:
    // Appends the id unless it is present already.
    void Add(std::uint64_t id);
    // Erases every occurrence of the id.
    void Remove(std::uint64_t id);
    std::optional<std::uint64_t> First() const;

private:
    std::vector<std::uint64_t> ids_;
};

}  // namespace vorlyn::sharedvideo
