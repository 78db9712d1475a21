#pragma once

// Hands a web address or a local folder to the desktop's opener (the browser, the file manager).

#include <filesystem>
#include <string_view>

namespace vorlyn::platform::ui {

// Opens an https address; false for any other scheme, a malformed address, or when the desktop could not
// start its opener.
bool OpenWebAddress(std::string_view url);

// Shows an existing local folder in the file manager; false when it is no folder or the opener did not start.
bool OpenFolder(const std::filesystem::path& folder);

}  // namespace vorlyn::platform::ui
