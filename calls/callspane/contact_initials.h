#pragma once

#include <string>
#include <string_view>

namespace vorlyn::callspane {

// What a contact's avatar shows: the upper-cased first characters of the alias's first and (when there are two or
// more) last blank- or tab-separated pieces, skipping empty pieces; "?" when that gives nothing.
std::string ContactInitials(std::string_view alias);

}  // namespace vorlyn::callspane
