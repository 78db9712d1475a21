/*
 * Parses the click text by taking numbers and separators off the front of one view, so each step
 * starts where the last one stopped and the first mismatch gives nullopt.
 */
#include "tools/lan_peer/host_click.h"

#include <charconv>

namespace vorlyn::lanpeer {

namespace {

// A whole number in [least, most] read from the front of `text`, which then starts after it.
std::optional<int> TakeNumber(std::string_view& text, int least, int most) {
    int value = 0;
    // from_chars skips no spaces and takes no plus sign; a number too large for int is an error,
    // and a negative one falls below `least`.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || value < least || value > most) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

bool TakeSeparator(std::string_view& text, char separator) {
    if (text.empty() || text.front() != separator) return false;
    text.remove_prefix(1);
    return true;
}

}  // namespace

std::optional<HostClick> ParseHostClick(std::string_view text) {
    const auto x = TakeNumber(text, 0, kMaxClickScreenSide - 1);
    if (!x || !TakeSeparator(text, ',')) return std::nullopt;
    const auto y = TakeNumber(text, 0, kMaxClickScreenSide - 1);
    if (!y || !TakeSeparator(text, '@')) return std::nullopt;
    const auto width = TakeNumber(text, 1, kMaxClickScreenSide);
    if (!width || !TakeSeparator(text, 'x')) return std::nullopt;
    const auto height = TakeNumber(text, 1, kMaxClickScreenSide);
    // The position can be checked against the size only now: "100,50@100x80" passes each single
    // range but fails because 100 is not below the width.
    if (!height || !text.empty() || *x >= *width || *y >= *height) return std::nullopt;
    return HostClick{*x, *y, *width, *height};
}

}  // namespace vorlyn::lanpeer
