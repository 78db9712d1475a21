#include "calls/chatviews/chat_links.h"

#include <algorithm>
#include <cctype>

namespace vorlyn::chat {

namespace {

constexpr std::string_view kBlanks = " \t\r\n";
constexpr std::string_view kOpeners = "([<\"'";
constexpr std::string_view kClosers = ".,;:!?)]>\"'";

// The cast matters: bytes of non-ASCII UTF-8 may be negative as char, which std::isalpha does not
// accept.
bool IsAlpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// The scheme of "scheme://rest" or "mailto:rest", lower-cased; empty when the word has none.
std::string SchemeOf(std::string_view word) {
    const std::size_t colon = word.find(':');
    if (colon == 0 || colon == std::string_view::npos || !IsAlpha(word[0])) return {};
    for (char c : word.substr(0, colon)) {
        if (!IsAlpha(c) && std::isdigit(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '-' && c != '.') return {};
    }
    const std::string scheme = Lower(word.substr(0, colon));
    const std::string_view rest = word.substr(colon + 1);
    if (rest.starts_with("//") && rest.size() > 2) return scheme;
    if ((scheme == "mailto" || scheme == "tel") && !rest.empty()) return scheme;
    return {};
}

bool IsMailAddress(std::string_view word) {
    const std::size_t at = word.find('@');
    if (at == 0 || at == std::string_view::npos) return false;
    const std::string_view domain = word.substr(at + 1);
    const std::size_t dot = domain.find('.');
    return dot != 0 && dot != std::string_view::npos && dot + 1 < domain.size();
}

}  // namespace

std::string FirstWebLink(std::string_view text) {
    std::size_t at = 0;
    while ((at = text.find_first_not_of(kBlanks, at)) != std::string_view::npos) {
        const std::size_t end = std::min(text.find_first_of(kBlanks, at), text.size());
        std::string_view word = text.substr(at, end - at);
        // Advanced before any `continue`, so a word that strips down to nothing cannot be scanned
        // again.
        at = end;
        while (!word.empty() && kOpeners.find(word.front()) != std::string_view::npos) word.remove_prefix(1);
        while (!word.empty() && kClosers.find(word.back()) != std::string_view::npos) word.remove_suffix(1);
        if (word.empty()) continue;

        if (const std::string scheme = SchemeOf(word); !scheme.empty()) {
            return scheme == "http" || scheme == "https" ? std::string(word) : std::string();
        }
        const std::string lower = Lower(word);
        if (lower.starts_with("www.") && word.find('.', 4) != std::string_view::npos) return "http://" + std::string(word);
        if (IsMailAddress(word)) return {};
    }
    return {};
}

}  // namespace vorlyn::chat
