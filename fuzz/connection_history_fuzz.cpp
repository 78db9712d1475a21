// libFuzzer target: the reader of the connection history file, over one whole file. Accepted rows are at most the
// history's size, have a target that cannot break a line, and come back unchanged when written and read again.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "directory/connection_history_file.h"

namespace {

using namespace vorlyn;

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto entries = connectionhistory::ParseFile(text);
    Require(entries.size() <= ConnectionHistory::kMaxRows);
    for (const auto& entry : entries) {
        Require(connectionhistory::StorableTarget(entry.target));
        Require(static_cast<int>(entry.outcome) < 6);
    }
    const auto again = connectionhistory::ParseFile(connectionhistory::FormatFile(entries));
    Require(again.size() == entries.size());
    for (std::size_t i = 0; i < again.size(); ++i) {
        Require(again[i].when == entries[i].when && again[i].target == entries[i].target &&
                again[i].outcome == entries[i].outcome && again[i].durationSeconds == entries[i].durationSeconds);
    }
    return 0;
}
