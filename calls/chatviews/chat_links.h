#pragma once

// Finding the link a chat message carries, for the bubble's context menu.

#include <string>
#include <string_view>

namespace vorlyn::chat {

// The address of the first link in the text when that link is a web address (http or https, or a bare
// "www." name, which opens over http); empty when the text has no link or its first link is of another
// kind (a mail address, "mailto:", "ftp://" and the like).
std::string FirstWebLink(std::string_view text);

}  // namespace vorlyn::chat
