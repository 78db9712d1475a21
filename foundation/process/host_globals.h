#pragma once

#include <atomic>
#include <cstdint>

// Process-wide values that the host session's threads write and the capture and encoding code reads.
// Several threads touch each of them, so every one is atomic; relaxed loads are enough for all readers.
namespace vorlyn {

// True exactly while at least one viewer on the local network and no other viewer is connected.
extern std::atomic<bool> g_lanOnlyStream;

// Stream profile number: 0 automatic, 1 local network, 2 balanced, 3 slow connection.
inline constexpr std::int32_t kNetworkProfileAutomatic = 0;
inline constexpr std::int32_t kNetworkProfileLocalNetwork = 1;
inline constexpr std::int32_t kNetworkProfileBalanced = 2;
inline constexpr std::int32_t kNetworkProfileSlow = 3;
extern std::atomic<std::int32_t> g_networkProfile;
// Counted each time a viewer announces its stream profile, and its video codecs.
extern std::atomic<std::uint32_t> g_profileHandshakeSeq;
extern std::atomic<std::uint32_t> g_videoCodecHandshakeSeq;

// Frame payloads travel as one continuous zstd stream instead of LZ4 blocks; set once a viewer decodes it.
extern std::atomic<bool> g_zstdEnabled;

// Steady-clock milliseconds of the last input queued from any viewer; 0 = none yet.
extern std::atomic<std::int64_t> g_lastInputFromViewerMs;

// True while the person at this machine is asked whether a viewer may have administrator rights.
extern std::atomic<bool> g_elevationConsentActive;

// Steady-clock milliseconds until which a bulk transfer (clipboard, file) is under way.
extern std::atomic<std::int64_t> g_bulkTransferHoldUntilMs;

// Capture pixels where remote input last put the cursor; -1 while there is no remote cursor yet.
extern std::atomic<std::int32_t> g_remoteCursorMonX;
extern std::atomic<std::int32_t> g_remoteCursorMonY;

// Steady-clock milliseconds of the last injected remote input event; -1 = never.
extern std::atomic<std::int64_t> g_lastRemoteInjectMs;

}  // namespace vorlyn
