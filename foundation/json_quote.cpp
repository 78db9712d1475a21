#include "foundation/json_quote.h"

namespace vorlyn::json {

std::size_t QuotedSize(std::string_view value) {
    std::size_t size = 2;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        size += byte < 0x20 ? 6 : (c == '"' || c == '\\') ? 2 : 1;
    }
    return size;
}

void AppendQuoted(std::string& out, std::string_view value) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
            const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
            out.append(escape, sizeof escape);
        } else {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
    }
    out += '"';
}

std::string Quote(std::string_view value) {
    std::string out;
    out.reserve(QuotedSize(value));
    AppendQuoted(out, value);
    return out;
}

}  // namespace vorlyn::json
