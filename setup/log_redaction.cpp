/*
 * Copies a text from left to right and puts the marker in place of whatever looks like a secret.
 * At each position RedactSecrets tries its matchers in a fixed order; the first that fits writes
 * the marker and moves the position past the secret, and when none fits one byte is copied. The
 * helpers take the whole text and a position instead of the remaining text, so that the byte
 * before can be checked for a word boundary. Character classes are plain ASCII and do not depend
 * on the locale.
 */
#include "setup/log_redaction.h"

#include <optional>

namespace vorlyn::logredact {
namespace {

constexpr std::size_t kMinWebTokenBytes = 20;
constexpr std::size_t kMinHexRun = 32;
constexpr std::string_view kTokenSuffix = "token";
constexpr std::string_view kBearer = "bearer ";
constexpr std::string_view kRestartPrefix = "vyrestart";

bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsWord(char c) { return IsAlnum(c) || c == '-' || c == '_'; }
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A value runs up to the first of these bytes, and that byte stays in the output, so quotes,
// brackets and query separators around a replaced value survive.
bool EndsValue(char c) {
    switch (c) {
        case '"': case '&': case '\'': case ')': case ',': case ';': case '>': case ']': case '}': return true;
        default: return IsSpace(c);
    }
}

// `lower` (lower case) stands at `position`, compared without case.
bool MatchesAt(std::string_view text, std::size_t position, std::string_view lower) {
    // `position` must not be past the end of the text, or the unsigned subtraction would wrap and
    // let the loop read outside it.
    if (text.size() - position < lower.size()) return false;
    for (std::size_t i = 0; i < lower.size(); ++i) {
        if (Lower(text[position + i]) != lower[i]) return false;
    }
    return true;
}

bool WordBefore(std::string_view text, std::size_t position) { return position > 0 && IsWord(text[position - 1]); }

std::size_t ValueEnd(std::string_view text, std::size_t from) {
    while (from < text.size() && !EndsValue(text[from])) ++from;
    return from;
}

std::size_t RunOf(std::string_view text, std::size_t from, bool (*in)(char)) {
    while (from < text.size() && in(text[from])) ++from;
    return from;
}

// After a key ending at `keyEnd`: the position right after its ":" or "=".
std::optional<std::size_t> SeparatorAfter(std::string_view text, std::size_t keyEnd) {
    std::size_t i = keyEnd;
    // A word byte right after the key means that a longer identifier goes on, so "pin" does not
    // match in "pinned: 3".
    if (i < text.size() && IsWord(text[i])) return std::nullopt;
    // Steps over the closing quote of a quoted key, as in "pwd": "x", to reach the colon.
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) ++i;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size() || (text[i] != ':' && text[i] != '=')) return std::nullopt;
    return i + 1;
}

// The end of the web token starting at `position`, or nullopt when it is not one.
std::optional<std::size_t> WebTokenEnd(std::string_view text, std::size_t position) {
    if (WordBefore(text, position) || text.substr(position, 3) != "eyJ") return std::nullopt;
    std::size_t end = position;
    int dots = 0;
    for (; end < text.size() && (IsWord(text[end]) || text[end] == '.'); ++end) dots += text[end] == '.' ? 1 : 0;
    // Two dots make three parts. The length covers the whole run, dots included.
    if (dots != 2 || end - position < kMinWebTokenBytes) return std::nullopt;
    return end;
}

bool IsLocalPart(char c) { return IsAlnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-'; }
bool IsDomainByte(char c) { return IsAlnum(c) || c == '.' || c == '-'; }

// The end of a domain of two or more labels starting at `from` whose last label is two letters or more, or
// nullopt. A final "." (the end of a sentence) is not part of it.
std::optional<std::size_t> DomainEnd(std::string_view text, std::size_t from) {
    std::size_t end = RunOf(text, from, IsDomainByte);
    while (end > from && text[end - 1] == '.') --end;
    const std::string_view domain = text.substr(from, end - from);
    if (domain.empty() || !IsAlnum(domain.front()) || domain.find("..") != std::string_view::npos) return std::nullopt;
    const std::size_t lastDot = domain.rfind('.');
    if (lastDot == std::string_view::npos) return std::nullopt;
    const std::string_view top = domain.substr(lastDot + 1);
    if (top.size() < 2) return std::nullopt;
    for (const char c : top) {
        if (!IsLetter(c)) return std::nullopt;
    }
    return end;
}

}  // namespace

namespace detail {

std::size_t SecretValueStart(std::string_view text, std::size_t position) {
    const std::size_t none = text.size();
    if (position >= text.size() || WordBefore(text, position)) return none;
    std::optional<std::size_t> separator;
    for (const std::string_view key : kSecretKeys) {
        if (!MatchesAt(text, position, key)) continue;
        separator = SeparatorAfter(text, position + key.size());
        if (separator) break;
    }
    if (!separator) {
        // Identifiers such as "deviceToken", "host_token" or "refresh-token".
        const std::size_t end = RunOf(text, position, IsWord);
        // For "deviceToken=ab" at position 0 the run ends at 11, and the five bytes from 6 match
        // "token" without case. The length test comes first, so that the subtraction cannot reach
        // back before `position`.
        if (end - position < kTokenSuffix.size() || !MatchesAt(text, end - kTokenSuffix.size(), kTokenSuffix)) {
            return none;
        }
        separator = SeparatorAfter(text, end);
        if (!separator) return none;
    }
    std::size_t value = *separator;
    while (value < text.size() && text[value] == ' ') ++value;
    if (value < text.size() && (text[value] == '"' || text[value] == '\'')) ++value;
    // In "authorization: Bearer abc" the separator ends at 14, the space moves the value to 15 and
    // the seven bytes of "Bearer " to 22, so only "abc" is replaced.
    if (value < text.size() && MatchesAt(text, value, kBearer)) value += kBearer.size();
    return value;
}

}  // namespace detail

std::string RedactSecrets(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const std::size_t n = text.size();
    // No e-mail address starts before this position: a scan from the start of a run of local-part bytes
    // answered for the whole run.
    std::size_t noAddressBefore = 0;
    std::size_t i = 0;
    while (i < n) {
        const std::size_t value = detail::SecretValueStart(text, i);
        // An empty value is not marked: in "pwd=" the value would start at the end of the text,
        // and in "pwd=;" it starts on a byte that ends it. The position then goes through the
        // other matchers.
        if (value < n && !EndsValue(text[value])) {
            out.append(text.substr(i, value - i)).append(kMarker);
            i = ValueEnd(text, value);
            continue;
        }
        // The length test stands before the index reads: more than seven bytes left means that i +
        // 6 and i + 7 lie inside the text.
        if (!WordBefore(text, i) && MatchesAt(text, i, "bearer") && n - i > kBearer.size() &&
            text[i + kBearer.size() - 1] == ' ' && !EndsValue(text[i + kBearer.size()])) {
            out.append(text.substr(i, kBearer.size())).append(kMarker);
            i = ValueEnd(text, i + kBearer.size());
            continue;
        }
        if (const auto end = WebTokenEnd(text, i)) {
            out.append(kMarker);
            i = *end;
            continue;
        }
        if (!WordBefore(text, i) && MatchesAt(text, i, kRestartPrefix) && n - i > kRestartPrefix.size() + 1 &&
            text[i + kRestartPrefix.size()] == ':' && IsHex(text[i + kRestartPrefix.size() + 1])) {
            // The nine bytes of the prefix and its colon are kept, so the digits start at i + 10.
            const std::size_t digits = i + kRestartPrefix.size() + 1;
            out.append(text.substr(i, digits - i)).append(kMarker);
            i = RunOf(text, digits, IsHex);
            continue;
        }
        if (i >= noAddressBefore && IsLocalPart(text[i])) {
            const std::size_t at = RunOf(text, i, IsLocalPart);
            const auto end = at < n && text[at] == '@' ? DomainEnd(text, at + 1) : std::nullopt;
            if (end) {
                out.append(kMarker);
                i = *end;
                continue;
            }
            // Any later start inside this run would stop at the same `at` and fail in the same
            // way. Skipping those starts keeps the work linear: a run of 1000 bytes without an "@"
            // is scanned once here, not 1000 times.
            noAddressBefore = at;
        }
        // Only the first digit of a run starts a count, so a run of 31 digits is measured once and
        // then copied byte by byte, while one of 32 is replaced whole.
        if (IsHex(text[i]) && (i == 0 || !IsHex(text[i - 1]))) {
            const std::size_t end = RunOf(text, i, IsHex);
            if (end - i >= kMinHexRun) {
                out.append(kMarker);
                i = end;
                continue;
            }
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

}  // namespace vorlyn::logredact
