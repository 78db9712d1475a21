#pragma once

// How the product's signaling client reads a server line: a substring scan, not a JSON parser. Tests
// read the server's lines through this model, so a line that a real JSON parser accepts but the scan
// misreads (a nested "type" first, a quote inside a value) fails here too.

#include <cstdint>
#include <string>
#include <vector>

namespace vorlyn::test {

// The value after the first occurrence of "key" anywhere in the text: the bytes between the next two
// double quotes after the next ":". Empty when any of them is missing.
inline std::string ScanString(const std::string& text, const std::string& key) {
    const std::string needle = "\"" + key + "\"";
    std::size_t at = text.find(needle);
    if (at == std::string::npos) return {};
    at = text.find(':', at + needle.size());
    if (at == std::string::npos) return {};
    const std::size_t open = text.find('"', at);
    if (open == std::string::npos) return {};
    const std::size_t close = text.find('"', open + 1);
    if (close == std::string::npos) return {};
    return text.substr(open + 1, close - open - 1);
}

struct ScannedCandidate {
    std::string ip;
    std::uint16_t port = 0;
    std::string type;
    bool operator==(const ScannedCandidate&) const = default;
};

// The "candidates" array: brace-delimited objects between the "[" and the first "]" after it.
inline std::vector<ScannedCandidate> ScanCandidates(const std::string& line) {
    std::vector<ScannedCandidate> candidates;
    const std::size_t key = line.find("\"candidates\"");
    if (key == std::string::npos) return candidates;
    const std::size_t open = line.find('[', key);
    if (open == std::string::npos) return candidates;
    const std::size_t close = line.find(']', open);
    if (close == std::string::npos) return candidates;
    for (std::size_t at = open;;) {
        const std::size_t begin = line.find('{', at);
        if (begin == std::string::npos || begin > close) break;
        const std::size_t end = line.find('}', begin);
        if (end == std::string::npos || end > close) break;
        const std::string object = line.substr(begin, end - begin + 1);
        ScannedCandidate candidate{ScanString(object, "ip"), 0, ScanString(object, "type")};
        if (const std::size_t port = object.find("\"port\""); port != std::string::npos) {
            std::size_t digits = object.find(':', port);
            if (digits != std::string::npos) {
                digits = object.find_first_not_of(' ', digits + 1);
                const std::size_t stop = object.find_first_not_of("0123456789-", digits);
                const std::string run = object.substr(digits, stop - digits);
                if (!run.empty()) candidate.port = static_cast<std::uint16_t>(std::stol(run));
            }
        }
        if (!candidate.ip.empty()) candidates.push_back(candidate);
        at = end + 1;
    }
    return candidates;
}

}  // namespace vorlyn::test
