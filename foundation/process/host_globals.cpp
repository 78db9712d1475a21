#include "foundation/process/host_globals.h"

namespace vorlyn {

std::atomic<bool> g_lanOnlyStream{false};
std::atomic<std::int32_t> g_networkProfile{kNetworkProfileAutomatic};
std::atomic<std::uint32_t> g_profileHandshakeSeq{0};
std::atomic<std::uint32_t> g_videoCodecHandshakeSeq{0};
std::atomic<bool> g_zstdEnabled{false};
std::atomic<std::int64_t> g_lastInputFromViewerMs{0};
std::atomic<bool> g_elevationConsentActive{false};
std::atomic<std::int64_t> g_bulkTransferHoldUntilMs{0};
std::atomic<std::int32_t> g_remoteCursorMonX{-1};
std::atomic<std::int32_t> g_remoteCursorMonY{-1};
std::atomic<std::int64_t> g_lastRemoteInjectMs{-1};

}  // namespace vorlyn
