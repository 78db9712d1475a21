// The cursor position rides in the tile stream so the viewer can draw it in step with the picture.

#include <algorithm>
#include <cstdlib>

#include "foundation/logger.h"
#include "foundation/process/host_globals.h"
#include "host/capture/source/capture_filter.h"
#include "host/capture/tile_frame_work.h"

namespace vorlyn {

namespace {

constexpr std::uint32_t kCursorLogLimit = 5;
constexpr std::int64_t kRemoteInjectWindowMs = 250;
constexpr std::int64_t kRemoteCursorReach = 8;

}  // namespace

void HostCaptureSession::AppendCursorRecord(TileFrameWork& work) {
    CURSORINFO info;
    if (!GetCursorInfo(&info, *Backend())) {
        return;
    }
    const std::int64_t x = info.ptScreenPos.x - g_monitorOffsetX.load();
    const std::int64_t y = info.ptScreenPos.y - g_monitorOffsetY.load();
    const auto clampedX = static_cast<std::int32_t>(std::clamp<std::int64_t>(x, -32768, 32767));
    const auto clampedY = static_cast<std::int32_t>(std::clamp<std::int64_t>(y, -32768, 32767));
    TilePlaneEncoderState& tp = tiles_.Encoder();
    if (clampedX == tp.lastCursorX && clampedY == tp.lastCursorY) {
        return;
    }
    tp.lastCursorX = clampedX;
    tp.lastCursorY = clampedY;
    if (tp.cursorLogs < kCursorLogLimit) {
        ++tp.cursorLogs;
        common::Logger::GetCoreLogger()->info("[REMOTE-HAND] Host shipped cursor position ({}, {}) on a video frame.",
                                              clampedX, clampedY);
    }
    const std::int64_t lastInject = g_lastRemoteInjectMs.load();
    const bool injectedJustNow = lastInject >= 0 && work.nowMs - lastInject < kRemoteInjectWindowMs;
    const std::int32_t remoteX = g_remoteCursorMonX.load();
    const std::int32_t remoteY = g_remoteCursorMonY.load();
    const bool atRemoteCursor = remoteX >= 0 && std::abs(std::int64_t{clampedX} - remoteX) <= kRemoteCursorReach &&
                                std::abs(std::int64_t{clampedY} - remoteY) <= kRemoteCursorReach;
    CursorBody cursor;
    cursor.visible = (info.flags & kCursorShowing) != 0 ? 1 : 0;
    cursor.x = static_cast<std::int16_t>(clampedX);
    cursor.y = static_cast<std::int16_t>(clampedY);
    cursor.localMove = injectedJustNow || atRemoteCursor ? 0 : 1;
    const auto body = SerializeCursor(cursor);
    RecordHeader header;
    header.mode = static_cast<std::uint8_t>(TileMode::Cursor);
    header.length = static_cast<std::uint32_t>(body.size());
    AppendStreamRecord(tiles_.Ownership().recordStream, header, body);
    ++work.records;
}

}  // namespace vorlyn
