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
#include "foundation/json_compact.h"

namespace {

using namespace vorlyn;

constexpr std::size_t kMaxInput = 64 * 1024;

void Require(bool holds) {
    if (!holds) __builtin_trap();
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
    json::AppendCompact(written, value);
    json::Reader again{written.data(), written.size()};
    Require(again.Read() == value);
    CheckMembers(value);
    return 0;
}
