#include "viewer/drain_bytes.h"

#include <algorithm>
#include <array>

#include "net/secure_channel.h"

namespace vorlyn {

bool DrainBytes(int socket, std::uint32_t count) {
    std::array<std::uint8_t, 4096> sink{};
    while (count > 0) {
        const std::uint32_t piece = std::min<std::uint32_t>(count, sink.size());
        if (!ChannelRecvAll(socket, sink.data(), piece)) return false;
        count -= piece;
    }
    return true;
}

}  // namespace vorlyn
