// libFuzzer target: the strict JSON reader, over one whole text. What it accepts must survive a round
// trip: written back as JSON (strings escaped, everything else as read) and read again it gives the same
// value, so every string it hands out is well-formed UTF-8 and nothing depends on the input's layout.
// The checked member helpers run over every member of every object.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

#include "foundation/json.h"

namespace {

using namespace vorlyn;

constexpr std::size_t kMaxInput = 64 * 1024;

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

void WriteString(std::string& out, const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    out += '"';
}

void Write(std::string& out, const json::Json& value) {
    switch (value.index()) {
        case 0: out += "null"; break;
        case 1: out += std::get<bool>(value) ? "true" : "false"; break;
        case 2: out += std::to_string(std::get<long long>(value)); break;
        case 3: WriteString(out, std::get<std::string>(value)); break;
        case 4: {
            out += '{';
            bool first = true;
            for (const auto& [name, member] : std::get<json::Object>(value)) {
                if (!first) out += ',';
                first = false;
                WriteString(out, name);
                out += ':';
                Write(out, member);
            }
            out += '}';
            break;
        }
        case 5: {
            out += '[';
            bool first = true;
            for (const json::Json& element : std::get<json::Array>(value)) {
                if (!first) out += ',';
                first = false;
                Write(out, element);
            }
            out += ']';
            break;
        }
        default: Require(false);
    }
}

// The checked helpers either return a text within their bounds or throw.
void CheckMembers(const json::Json& value) {
    if (const auto* array = std::get_if<json::Array>(&value)) {
        for (const json::Json& element : *array) CheckMembers(element);
        return;
    }
    const auto* object = std::get_if<json::Object>(&value);
    if (object == nullptr) return;
    for (const auto& [name, member] : *object) {
        try {
            Require(json::Text(value, name.c_str(), 64, false).size() <= 64);
        } catch (const std::exception&) {
        }
        try {
            Require(!json::Id(value, name.c_str()).empty());
        } catch (const std::exception&) {
        }
        CheckMembers(member);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return 0;
    json::Json value;
    try {
        json::Reader reader{reinterpret_cast<const char*>(data), size};
        value = reader.Read();
    } catch (const std::runtime_error&) {
        return 0;
    }
    std::string written;
    Write(written, value);
    json::Reader again{written.data(), written.size()};
    Require(again.Read() == value);
    CheckMembers(value);
    return 0;
}
