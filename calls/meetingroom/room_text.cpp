#include <cwctype>
#include <string>

#include "calls/meetingroom/meeting_room_view.h"
#include "foundation/activity_log.h"

namespace vorlyn::meetingroom {

namespace {

// Surrogate values 0xD800 to 0xDFFF are not characters on their own, so NameOf rejects a name
// holding one.
bool IsCodePoint(wchar_t c) {
    const auto value = static_cast<std::uint32_t>(c);
    return value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
}

}  // namespace

// "Ada Lovelace" gives "AL", "Ada" gives "A", and "Anna Adams" gives just "A" because both letters
// are equal.
std::string InitialsOf(const std::wstring& name) {
    if (name.empty()) return "?";
    const wchar_t first = name.front();
    wchar_t second = first;
    if (const std::size_t space = name.rfind(L' '); space != std::wstring::npos && space + 1 < name.size()) {
        second = name[space + 1];
    }
    std::wstring initials(1, static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(first))));
    if (second != first) initials += static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(second)));
    return WideToUtf8(initials);
}

std::string NameOf(const std::wstring& name) {
    if (name.empty()) return "Guest";
    for (const wchar_t c : name) {
        if (!IsCodePoint(c)) return "Guest";
    }
    return WideToUtf8(name);
}

}  // namespace vorlyn::meetingroom
