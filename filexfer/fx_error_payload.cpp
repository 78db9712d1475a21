/*
 * Packs an error code with its text and reads them back; the text has no length of its own, so it
 * must come last and the payload must end where the text ends.
 */
#include "filexfer/fx_error_payload.h"

#include "filexfer/fx_wire_strings.h"
#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"

namespace vorlyn::fx {

void PackError(std::vector<std::uint8_t>& out, std::uint32_t code, std::wstring_view text) {
    ByteWriter(out).U32(code);
    const std::string utf8 = ToUtf8(text);
    out.insert(out.end(), utf8.begin(), utf8.end());
}

FxError UnpackError(std::span<const std::uint8_t> payload) {
    if (payload.size() < 4) return {0, L"Malformed error"};
    return {LoadLittleEndian<std::uint32_t>(payload.data()), FromUtf8(payload.subspan(4))};
}

}  // namespace vorlyn::fx
