/*
 * Turns a key's tag into what the key shows and the digit it types.
 */
#include "calls/callspane/keypad.h"

#include "calls/callspane/call_tags.h"

namespace vorlyn::callspane {

KeypadKey KeypadKeyAt(int tag) {
    if (tag == kTagContactsKey) return {"", std::nullopt, "person"};
    if (tag == kTagEraseKey) return {"", std::nullopt, "delete.left"};
    // at() throws for a tag outside the table; a negative one becomes a huge index.
    const std::string_view label = kKeypadLabels.at(static_cast<std::size_t>(tag));
    const std::size_t firstEnd = label.find(' ');
    // "1" has no blank: its letters are present but empty, which still marks a digit key.
    if (firstEnd == std::string_view::npos) return {std::string(label), std::string(), {}};
    const std::size_t lastStart = label.rfind(' ') + 1;
    return {std::string(label.substr(0, firstEnd)), std::string(label.substr(lastStart)), {}};
}

std::optional<char> KeypadDigit(int tag) {
    if (tag >= 0 && tag <= 8) return static_cast<char>('1' + tag);
    if (tag == kTagZeroKey) return '0';
    return std::nullopt;
}

}  // namespace vorlyn::callspane
