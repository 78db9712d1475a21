/*
 * Builds the raw bytes of one record for tests, so that a case spells out just the header fields
 * it cares about.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "foundation/byte_writer.h"

namespace vorlyn::test {

struct RecordField {
    std::size_t offset;
    std::uint64_t value;
    std::size_t width;
};

// A session-stream record: the tag's value little-endian, a zeroed fixed header with the given
// little-endian fields, then `payload` filler bytes.
inline std::vector<std::uint8_t> StreamRecord(std::uint32_t magic, std::size_t headerSize,
                                              std::vector<RecordField> fields, std::size_t payload = 0,
                                              std::uint8_t filler = 0xA5) {
    std::vector<std::uint8_t> bytes(headerSize + payload, filler);
    std::fill(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(headerSize), 0);
    // The tag goes in as an ordinary four-byte field at offset 0. Being first, it is overwritten
    // by any caller field that overlaps bytes 0 to 3.
    fields.insert(fields.begin(), {0, magic, 4});
    for (const RecordField& field : fields) {
        // offset + width must stay within headerSize + payload, as going past the end is undefined
        // behaviour for subspan.
        SpanWriter out{std::span(bytes).subspan(field.offset, field.width)};
        switch (field.width) {
            case 1: out.U8(static_cast<std::uint8_t>(field.value)); break;
            case 2: out.U16(static_cast<std::uint16_t>(field.value)); break;
            case 4: out.U32(static_cast<std::uint32_t>(field.value)); break;
            default: out.U64(field.value); break;
        }
    }
    return bytes;
}

}  // namespace vorlyn::test
