#include "calls/callspane/id_digits.h"

#include "app/prompt/group_id.h"

namespace vorlyn::callspane {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// A byte that starts a UTF-8 character (any byte but a continuation byte).
bool StartsCharacter(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

}  // namespace

std::string IdDigits(std::string_view text) {
    std::string digits;
    for (const char c : text) {
        if (IsDigit(c)) digits.push_back(c);
    }
    return digits;
}

RegroupedId RegroupId(std::string_view text, std::size_t caret) {
    // Digits before the caret; a caret past the end stands at the end.
    std::size_t before = 0;
    std::size_t characters = 0;
    for (const char c : text) {
        if (StartsCharacter(c) && characters++ == caret) break;
        if (IsDigit(c)) ++before;
    }
    std::string digits = IdDigits(text);
    if (digits.size() > kIdDigits) digits.resize(kIdDigits);

    RegroupedId result{ui::GroupId(digits), 0};
    std::size_t seen = 0;
    while (seen < before && result.caret < result.text.size()) {
        if (IsDigit(result.text[result.caret])) ++seen;
        ++result.caret;
    }
    return result;
}

}  // namespace vorlyn::callspane
