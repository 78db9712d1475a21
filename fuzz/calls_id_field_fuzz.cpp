// libFuzzer target: the Calls pane's reading of what is typed or pasted into its ID field. The first byte is the
// caret, the rest the field's text. The result holds only digits and the blanks of a nine-digit grouping, at most
// nine digits, and a caret inside it; regrouping the result leaves it as it is.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "calls/callspane/id_digits.h"

namespace {

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

std::size_t Characters(std::string_view utf8) {
    std::size_t count = 0;
    for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorlyn::callspane;
    if (size == 0 || size > 4096) return -1;
    const std::size_t caret = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const RegroupedId id = RegroupId(text, caret);
    const std::string digits = IdDigits(id.text);
    Require(digits.size() <= kIdDigits);
    Require(id.text == digits || (digits.size() == kIdDigits && id.text.size() == kIdDigits + 2));
    for (const char c : id.text) Require((c >= '0' && c <= '9') || c == ' ');
    Require(id.caret <= Characters(id.text));
    const RegroupedId again = RegroupId(id.text, id.caret);
    Require(again.text == id.text && again.caret == id.caret);
    return 0;
}
