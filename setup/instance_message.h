#pragma once

// The one line a later start of the application sends to the primary copy: "activate" or "open <url>".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorlyn::lifecycle {

inline constexpr std::size_t kMaxInstanceMessageBytes = 1024;  // the newline included

struct InstanceMessage {
    enum class Kind { Activate, Open };
    Kind kind = Kind::Activate;
    std::string url;  // for Open: not empty, printable ASCII without spaces

    bool operator==(const InstanceMessage&) const = default;
};

// One received line: the bytes up to and including the first newline, at most kMaxInstanceMessageBytes.
// nullopt for anything that is not exactly one of the two messages.
std::optional<InstanceMessage> ParseInstanceMessage(std::string_view line);
std::string FormatInstanceMessage(const InstanceMessage& message);

}  // namespace vorlyn::lifecycle
