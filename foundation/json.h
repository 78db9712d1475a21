#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace vorlyn::json {

struct Json;

using Object = std::map<std::string, Json>;  // members sorted by name in byte order
using Array = std::vector<Json>;             // document order

// One JSON value. The alternatives' indices are fixed: 0 null, 1 bool, 2 integer, 3 string (UTF-8),
// 4 object, 5 array. Test with index() and read with std::get, as with any std::variant.
struct Json : std::variant<std::nullptr_t, bool, long long, std::string, Object, Array> {
    using variant::variant;
    using variant::operator=;

    // The member `name` of an object. Throws std::bad_variant_access if this is not an object and
    // std::out_of_range if the member is missing.
    const Json& At(const char* name) const;
};

// Strict reader of one whole text: at most 2 MiB of well-formed UTF-8, depth at most 16, at most
// 220000 values, integers only, no duplicate member names. Fill data and size, leave pos and values
// at 0 and call Read once; every violation throws through Invalid.
struct Reader {
    const char* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    std::size_t values = 0;

    Json Read();
};

// Throws std::runtime_error("Invalid company directory"): the one failure of reading and checking.
[[noreturn]] void Invalid();

// The string member `name` of `object` (std::bad_variant_access if it is not a string). Fails through
// Invalid when empty and !allowEmpty, longer than maxLen bytes, or holding a byte below 0x20 or 0x7F.
std::string Text(const Json& object, const char* name, std::size_t maxLen, bool allowEmpty);

// The string member `name` of `object` as an identifier: 1 to 128 bytes of ASCII letters, digits and
// "-", ".", ":", "_". Not a string: std::bad_variant_access; anything else refused: Invalid.
std::string Id(const Json& object, const char* name);

// Appends the UTF-8 encoding of `codePoint`. Values that are not Unicode scalar values (surrogates,
// above U+10FFFF) have no encoding and append U+FFFD instead.
void AppendUtf8(std::string& out, std::uint32_t codePoint);

}  // namespace vorlyn::json
