/*
 * Cuts the alias at its first and last blank or tab and joins the pieces' upper-cased first
 * characters: "ada m lovelace" gives "AL", and "ada", having no separator, just "A".
 */
#include "calls/callspane/contact_initials.h"

#include "platform/ui/draw/characters.h"

namespace vorlyn::callspane {

std::string ContactInitials(std::string_view alias) {
    const std::size_t firstEnd = alias.find_first_of(" \t");
    const std::string_view first = alias.substr(0, firstEnd);
    std::string initials = platform::ui::FirstCharacterUpperCased(first);
    if (firstEnd != std::string_view::npos) {
        initials += platform::ui::FirstCharacterUpperCased(alias.substr(alias.find_last_of(" \t") + 1));
    }
    return initials.empty() ? "?" : initials;
}

}  // namespace vorlyn::callspane
