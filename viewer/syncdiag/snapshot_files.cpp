/*
 * Renders one violation snapshot as text: a timeline with a line per event and a flat JSON object
 * about the trigger. Both formatters build a string from their arguments and return it; they keep
 * no state and touch no file, so storing the text is the caller's part. They differ in how a
 * missing value looks: the timeline omits it or prints a dash or a word, while the JSON keeps the
 * key and gives null, so its set of keys is fixed.
 */
#include "viewer/syncdiag/snapshot_files.h"

#include <cstdio>
#include <string_view>

namespace vorlyn::syncdiag {

namespace {

std::string Number(std::uint64_t value) { return std::to_string(value); }

std::string TilePosition(const Event& event) {
    return " (" + Number(event.tileX) + "," + Number(event.tileY) + ")";
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            // The escape is six characters and its terminator makes seven.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The caller decides what counts as missing, since a tile is missing at kNoTile but a generation
// at 0.
std::string NumberOrNull(std::uint64_t value, bool null) { return null ? "null" : Number(value); }

}  // namespace

std::string FormatTimeline(const Event& trigger, const SessionInfo& session, const std::vector<Event>& events,
                           std::uint64_t lost) {
    std::string text = "VorlYN sync diagnostic snapshot\n";
    text += "role=" + std::string(ToString(session.role)) + " device=" + session.deviceId +
            " session=" + Number(session.sessionId) + " res=" + Number(session.width) + "x" + Number(session.height) +
            " videoEpoch=" + Number(session.videoEpoch) + "\n";
    text += "TRIGGER " + std::string(ToString(trigger.violation)) + " stage=" + std::string(ToString(trigger.stage)) +
            " plane=" + std::string(ToString(trigger.plane)) +
            " tile=" + (trigger.tile == kNoTile ? std::string("-") : Number(trigger.tile)) + TilePosition(trigger) +
            " generation=" + Number(trigger.generation) + " related=" + Number(trigger.relatedGeneration) + "\n";
    text += "events=" + Number(events.size()) + " lostToRecycling=" + Number(lost) + "\n";
    text += "NOTE: times are this machine's monotonic clock. Correlate the\n";
    text += "      two sides on GENERATION, never on the clock.\n\n";
    // Times are shown relative to the first event, in whole milliseconds rounded down: 2,999 us
    // after it prints as +2ms. With no events the loop does not run and the 0 goes unused.
    const std::uint64_t first = events.empty() ? 0 : static_cast<std::uint64_t>(events.front().timeUs);
    for (const Event& event : events) {
        text += "+" + Number((static_cast<std::uint64_t>(event.timeUs) - first) / 1000) + "ms " +
                std::string(ToString(event.stage)) + " " + std::string(ToString(event.plane)) + " " +
                std::string(ToString(event.action));
        if (event.tile != kNoTile) text += " tile=" + Number(event.tile) + TilePosition(event);
        text += event.generation == 0 ? std::string(" generation=UNKNOWN") : " generation=" + Number(event.generation);
        if (event.relatedGeneration != 0) text += " related=" + Number(event.relatedGeneration);
        if (event.sequence != 0) text += " seq=" + Number(event.sequence);
        if (event.violation != Violation::NONE) text += "  <<< " + std::string(ToString(event.violation));
        text += "\n";
    }
    return text;
}

std::string FormatSummary(const Event& trigger, const SessionInfo& session, std::size_t eventCount,
                          std::uint64_t lost) {
    // The second half of each pair is finished JSON text that the loop below copies as it stands,
    // so a new string value must go through JsonString first.
    const std::pair<const char*, std::string> members[] = {
        {"type", JsonString(ToString(trigger.violation))},
        {"stage", JsonString(ToString(trigger.stage))},
        {"plane", JsonString(ToString(trigger.plane))},
        {"role", JsonString(ToString(session.role))},
        {"deviceId", JsonString(session.deviceId)},
        {"sessionId", Number(session.sessionId)},
        {"width", Number(session.width)},
        {"height", Number(session.height)},
        {"videoEpoch", Number(session.videoEpoch)},
        {"tile", NumberOrNull(trigger.tile, trigger.tile == kNoTile)},
        {"tileX", Number(trigger.tileX)},
        {"tileY", Number(trigger.tileY)},
        {"generation", NumberOrNull(trigger.generation, trigger.generation == 0)},
        {"relatedGeneration", NumberOrNull(trigger.relatedGeneration, trigger.relatedGeneration == 0)},
        {"ringEvents", Number(eventCount)},
        {"lostToRecycling", Number(lost)},
    };
    std::string text = "{\n";
    for (std::size_t i = 0; i < std::size(members); ++i) {
        text += std::string("  \"") + members[i].first + "\": " + members[i].second;
        // JSON allows no comma after the last member.
        text += i + 1 < std::size(members) ? ",\n" : "\n";
    }
    return text + "}\n";
}

}  // namespace vorlyn::syncdiag
