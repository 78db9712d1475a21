#pragma once

// Plane-sync violations reported by the host's plane bookkeeping. The diagnostics recorder lives above this
// library; it installs itself here. Until then reports go nowhere.

#include <cstdint>

namespace vorlyn::syncdiag {

enum class Violation : std::uint32_t { VIEWER_HOST_STATE_MISMATCH = 10 };
enum class Stage : std::uint32_t { ARBITRATE = 10 };
enum class Plane : std::uint32_t { COMPOSITOR = 3 };

inline constexpr std::uint32_t kNoTile = 0xFFFFFFFF;

using ViolationHook = void (*)(Violation violation, Stage stage, Plane plane, std::uint64_t first,
                               std::uint64_t second, std::uint32_t tile, std::uint16_t x, std::uint16_t y);

// Null removes the hook. Safe from any thread.
void SetViolationHook(ViolationHook hook);

void NoteViolation(Violation violation, Stage stage, Plane plane, std::uint64_t first, std::uint64_t second,
                   std::uint32_t tile, std::uint16_t x, std::uint16_t y);

}  // namespace vorlyn::syncdiag
