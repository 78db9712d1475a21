#pragma once

// Plane-sync violations reported by the host's plane bookkeeping. The diagnostics recorder lives above this
// library; it installs itself here once it records. Until then reports go nowhere.

#include <cstdint>

namespace vorlyn::syncdiag {

// The pipeline stage, the plane and the broken rule of a violation; the recorder's vocabulary adds the rest.
enum class Plane : std::uint8_t { VIDEO = 1, EXACT = 2, COMPOSITOR = 3 };
enum class Stage : std::uint8_t {
    CAPTURE = 1,
    VIDEO_SUBMIT,
    VIDEO_ENCODE,
    VIDEO_SEND,
    EXACT_EMIT,
    EXACT_SEND,
    NETWORK_RECV,
    VIDEO_DECODE,
    EXACT_APPLY,
    ARBITRATE,
    PRESENT,
};
enum class Violation : std::uint8_t {
    NONE = 0,
    VIDEO_PROVENANCE_MISMATCH,
    STALE_VIDEO_UPDATE,
    STALE_EXACT_UPDATE,
    PLANE_GENERATION_MISMATCH,
    COMPOSITOR_GENERATION_REGRESSION,
    UNKNOWN_GENERATION,
    VIDEO_EPOCH_MISMATCH,
    SEQUENCE_REGRESSION,
    DECODER_GENERATION_MISMATCH,
    VIEWER_HOST_STATE_MISMATCH,
};

inline constexpr std::uint32_t kNoTile = 0xFFFFFFFF;

using ViolationHook = void (*)(Violation violation, Stage stage, Plane plane, std::uint64_t first,
                               std::uint64_t second, std::uint32_t tile, std::uint16_t x, std::uint16_t y);

// Null removes the hook. Safe from any thread.
void SetViolationHook(ViolationHook hook);

void NoteViolation(Violation violation, Stage stage, Plane plane, std::uint64_t first, std::uint64_t second,
                   std::uint32_t tile, std::uint16_t x, std::uint16_t y);

}  // namespace vorlyn::syncdiag
