#pragma once

#include <cstdint>

namespace vorlyn::fx {

// The two sides of a file transfer.
enum class Side : std::uint8_t {
    kLocal = 0,   // this computer, POSIX paths
    kRemote = 1,  // the peer, Windows-form wire paths
};

}  // namespace vorlyn::fx
