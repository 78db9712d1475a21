#include "app/prompt/group_id.h"

#include <algorithm>

namespace vorlyn::ui {

std::string GroupId(const std::string& text) {
    const bool deviceId =
        text.size() == 9 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!deviceId) return text;
    return text.substr(0, 3) + ' ' + text.substr(3, 3) + ' ' + text.substr(6, 3);
}

}  // namespace vorlyn::ui
