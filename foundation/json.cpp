#include "foundation/json.h"

#include <stdexcept>

namespace vorlyn::json {
namespace {

constexpr std::size_t kMaxIdBytes = 128;

bool IsControlByte(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

bool IsIdByte(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
           byte == '-' || byte == '.' || byte == ':' || byte == '_';
}

}  // namespace

const Json& Json::At(const char* name) const {
    return std::get<Object>(static_cast<const variant&>(*this)).at(name);
}

void Invalid() { throw std::runtime_error("Invalid company directory"); }

std::string Text(const Json& object, const char* name, std::size_t maxLen, bool allowEmpty) {
    const auto& text = std::get<std::string>(object.At(name));
    if (text.empty() && !allowEmpty) Invalid();
    if (text.size() > maxLen) Invalid();
    for (const unsigned char byte : text) {
        if (IsControlByte(byte)) Invalid();
    }
    return text;
}

std::string Id(const Json& object, const char* name) {
    const auto& id = std::get<std::string>(object.At(name));
    if (id.empty() || id.size() > kMaxIdBytes) Invalid();
    for (const unsigned char byte : id) {
        if (!IsIdByte(byte)) Invalid();
    }
    return id;
}

void AppendUtf8(std::string& out, std::uint32_t codePoint) {
    const bool isSurrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (isSurrogate || codePoint > 0x10FFFF) codePoint = 0xFFFD;

    char bytes[4];
    std::size_t count;
    if (codePoint < 0x80) {
        bytes[0] = static_cast<char>(codePoint);
        count = 1;
    } else if (codePoint < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (codePoint >> 6));
        bytes[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
        count = 2;
    } else if (codePoint < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (codePoint >> 12));
        bytes[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
        count = 3;
    } else {
        bytes[0] = static_cast<char>(0xF0 | (codePoint >> 18));
        bytes[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        bytes[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
        count = 4;
    }
    out.append(bytes, count);
}

}  // namespace vorlyn::json
