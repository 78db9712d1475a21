// The cursor position rides in the tile stream so the viewer can draw it in step with the picture.

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "foundation/logger.h"
#include "foundation/process/host_globals.h"
#include "host/capture/tiles/tile_frame_work.h"

namespace vorlyn {

namespace {

// Adds the pointer position to the frame's record stream when it differs from the last one
// recorded, together with a hint whether the move was made at the host itself.
constexpr std::uint32_t kCursorLogLimit = 5;
constexpr std::int64_t kRemoteInjectWindowMs = 250;
constexpr std::int64_t kRemoteCursorReach = 8;

}  // namespace

void TilePlane::AppendCursorRecord(TileFrameWork& work) {
    const std::optional<TileCursor> pointer = hooks_.cursor();
    if (!pointer) {
        return;
    }
    // Clamping first makes the later narrowing to 16 bits lossless. The comparison below also sees
    // clamped values, so a move from x=40000 to x=41000 stays 32767 and adds no record.
    const auto clampedX = static_cast<std::int32_t>(std::clamp<std::int64_t>(pointer->x, -32768, 32767));
    const auto clampedY = static_cast<std::int32_t>(std::clamp<std::int64_t>(pointer->y, -32768, 32767));
    TilePlaneEncoderState& tp = encoder_;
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
    // A negative time means no injection to count. An injection 249 ms old still counts, one 250
    // ms old does not.
    const bool injectedJustNow = lastInject >= 0 && work.nowMs - lastInject < kRemoteInjectWindowMs;
    const std::int32_t remoteX = g_remoteCursorMonX.load();
    const std::int32_t remoteY = g_remoteCursorMonY.load();
    // The reach is inclusive on both axes, so a remote x of 100 matches 92 to 108. Subtracting in
    // 64 bits keeps the difference from overflowing.
    const bool atRemoteCursor = remoteX >= 0 && std::abs(std::int64_t{clampedX} - remoteX) <= kRemoteCursorReach &&
                                std::abs(std::int64_t{clampedY} - remoteY) <= kRemoteCursorReach;
    CursorBody cursor;
    cursor.visible = pointer->visible ? 1 : 0;
    cursor.x = static_cast<std::int16_t>(clampedX);
    cursor.y = static_cast<std::int16_t>(clampedY);
    cursor.localMove = injectedJustNow || atRemoteCursor ? 0 : 1;
    const auto body = SerializeCursor(cursor);
    RecordHeader header;
    header.mode = static_cast<std::uint8_t>(TileMode::Cursor);
    header.length = static_cast<std::uint32_t>(body.size());
    AppendStreamRecord(ownership_.recordStream, header, body);
    // The count has to grow with the stream, because FinishTileFrame compares it with the records
    // it walks.
    ++work.records;
}

}  // namespace vorlyn
