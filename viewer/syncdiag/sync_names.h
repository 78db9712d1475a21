#pragma once

// The vocabulary of plane-sync events: where in the pipeline an event happened, which plane it concerns, what
// happened and which rule it broke. Each is stored in 8 bits; the names are what the snapshot files show.

#include <cstdint>
#include <string_view>

#include "host/capture/tiles/sync_diagnostics_hook.h"

namespace vorlyn::syncdiag {

enum class Role : std::uint8_t { HOST = 1, VIEWER = 2 };
enum class Action : std::uint8_t {
    NONE = 0,
    CAPTURED,
    VIDEO_SUBMITTED,
    VIDEO_ENCODED,
    VIDEO_RECEIVED,
    VIDEO_DECODED,
    EXACT_GENERATED,
    EXACT_SENT,
    EXACT_RECEIVED,
    ACCEPTED,
    REJECTED_STALE,
    DISPLAYED,
    PLANE_SWITCH,
    KEYFRAME_RESET,
    RECOVERY,
};
enum class Mode : std::uint8_t { DISABLED = 0, NORMAL = 1, VERBOSE = 2, FORENSIC = 3 };

// Values outside a table give "UNKNOWN" (plane, role, stage), "NONE" (action, violation) or "?" (mode).
std::string_view ToString(Plane plane);
std::string_view ToString(Role role);
std::string_view ToString(Stage stage);
std::string_view ToString(Action action);
std::string_view ToString(Violation violation);
std::string_view ToString(Mode mode);

// Plane, Stage, Violation and kNoTile come with the host capture's violation hook, which reports in them.

// A mode word compared case-insensitively as a whole: "1", "on", "normal", "verbose", "forensic"; anything else
// (and the empty word) is DISABLED.
Mode ParseMode(std::string_view word);

}  // namespace vorlyn::syncdiag
