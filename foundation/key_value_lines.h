#pragma once

// The text of a deployment's setting file: lines of key=value, blanks around either side ignored, empty
// lines and lines starting with '#' skipped.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/error.h"

namespace vorlyn {

struct KeyValueLine {
    std::size_t number = 0;  // from 1
    std::string_view key;
    std::string_view value;
};

// Hands every key=value line of `text` to `take`, which answers why it refuses the line or nothing. Fails,
// naming the line ("line 3: …"), for a line without '=', a key given twice or a line `take` refuses; and
// for a text longer than `maxBytes` or holding a control byte other than tab, CR and LF.
std::expected<void, common::Error> ReadKeyValueLines(
    std::string_view text, std::size_t maxBytes,
    const std::function<std::optional<std::string>(const KeyValueLine&)>& take);

// A TCP or UDP port: decimal digits only, 1 to 65535.
std::optional<std::uint16_t> ParsePortNumber(std::string_view text);

}  // namespace vorlyn
