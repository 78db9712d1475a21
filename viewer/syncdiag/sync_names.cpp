/*
 * Converts between the 8-bit diagnostic enums and their text. Each ToString overload turns its
 * enum into a number with Raw and lets Lookup pick the name at that position of a constant table.
 * In the other direction, ParseMode compares a lower-cased word with the accepted spellings. The
 * returned views point at string literals, so they stay valid for the whole run.
 */
#include "viewer/syncdiag/sync_names.h"

#include <array>
#include <cstddef>
#include <string>

namespace vorlyn::syncdiag {

namespace {

// A value past the table's end and one whose entry is empty both give the fallback, and the size
// test runs first, so no index leaves the table. With the 12 stage entries, 12 and 0 both give
// "UNKNOWN".
template <std::size_t N>
std::string_view Lookup(const std::array<std::string_view, N>& names, std::uint8_t value, std::string_view other) {
    return value < N && !names[value].empty() ? names[value] : other;
}

// Entry 0 is empty here and in the next two tables, so a value-initialised plane, role or stage
// reads as unknown.
constexpr std::array<std::string_view, 4> kPlanes = {"", "VIDEO", "EXACT", "COMPOSITOR"};
constexpr std::array<std::string_view, 3> kRoles = {"", "HOST", "VIEWER"};
constexpr std::array<std::string_view, 12> kStages = {"",           "CAPTURE",    "VIDEO_SUBMIT", "VIDEO_ENCODE",
                                                      "VIDEO_SEND", "EXACT_EMIT", "EXACT_SEND",   "NETWORK_RECV",
                                                      "VIDEO_DECODE", "EXACT_APPLY", "ARBITRATE", "PRESENT"};
// The position is the enum's value: REJECTED_STALE is 10 and its name is entry 10. An enumerator
// inserted in the middle needs its name at the same place, or the later names shift.
constexpr std::array<std::string_view, 15> kActions = {
    "NONE",          "CAPTURED",       "VIDEO_SUBMITTED", "VIDEO_ENCODED", "VIDEO_RECEIVED",
    "VIDEO_DECODED", "EXACT_GENERATED", "EXACT_SENT",     "EXACT_RECEIVED", "ACCEPTED",
    "REJECTED_STALE", "DISPLAYED",     "PLANE_SWITCH",    "KEYFRAME_RESET", "RECOVERY"};
constexpr std::array<std::string_view, 11> kViolations = {"NONE",
                                                          "VIDEO_PROVENANCE_MISMATCH",
                                                          "STALE_VIDEO_UPDATE",
                                                          "STALE_EXACT_UPDATE",
                                                          "PLANE_GENERATION_MISMATCH",
                                                          "COMPOSITOR_GENERATION_REGRESSION",
                                                          "UNKNOWN_GENERATION",
                                                          "VIDEO_EPOCH_MISMATCH",
                                                          "SEQUENCE_REGRESSION",
                                                          "DECODER_GENERATION_MISMATCH",
                                                          "VIEWER_HOST_STATE_MISMATCH"};
constexpr std::array<std::string_view, 4> kModes = {"DISABLED", "NORMAL", "VERBOSE", "FORENSIC"};

template <typename E>
std::uint8_t Raw(E value) {
    return static_cast<std::uint8_t>(value);
}

}  // namespace

std::string_view ToString(Plane plane) { return Lookup(kPlanes, Raw(plane), "UNKNOWN"); }
std::string_view ToString(Role role) { return Lookup(kRoles, Raw(role), "UNKNOWN"); }
std::string_view ToString(Stage stage) { return Lookup(kStages, Raw(stage), "UNKNOWN"); }
std::string_view ToString(Action action) { return Lookup(kActions, Raw(action), "NONE"); }
std::string_view ToString(Violation violation) { return Lookup(kViolations, Raw(violation), "NONE"); }
std::string_view ToString(Mode mode) { return Lookup(kModes, Raw(mode), "?"); }

Mode ParseMode(std::string_view word) {
    std::string lower(word);
    for (char& c : lower) {
        // Plain ASCII arithmetic, so the result does not depend on the locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower == "1" || lower == "on" || lower == "normal") return Mode::NORMAL;
    if (lower == "verbose") return Mode::VERBOSE;
    if (lower == "forensic") return Mode::FORENSIC;
    // A misspelt word and a deliberate "off" both end here, so the caller cannot tell them apart
    // by the result.
    return Mode::DISABLED;
}

}  // namespace vorlyn::syncdiag
