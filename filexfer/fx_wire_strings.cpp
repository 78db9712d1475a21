/*
 * Turns wide text into length-prefixed UTF-8 and back. Both packing functions encode first and
 * measure the UTF-8, since the limit counts bytes and not characters; they differ in what they do
 * with text that is too long. Reading checks the length against what is left before it decodes,
 * and decoding itself does not fail but puts U+FFFD where it can't go on.
 */
#include "filexfer/fx_wire_strings.h"

#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"
#include "foundation/json.h"

namespace vorlyn::fx {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void PackBytes(std::vector<std::uint8_t>& out, std::string_view utf8) {
    // The cast would drop high bits above 65535, so callers cut or refuse longer text first.
    ByteWriter(out).U16(static_cast<std::uint16_t>(utf8.size()));
    out.insert(out.end(), utf8.begin(), utf8.end());
}

}  // namespace

std::string ToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    // A negative unit becomes a value beyond U+10FFFF, which the encoder replaces like a surrogate.
    for (const wchar_t unit : text) json::AppendUtf8(out, static_cast<std::uint32_t>(unit));
    return out;
}

std::wstring FromUtf8(std::string_view bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<std::uint8_t>(bytes[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<wchar_t>(lead));
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t value = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            value = lead & 0x07;
        } else {
            out.push_back(static_cast<wchar_t>(kReplacement));
            ++i;
            continue;
        }
        if (length > bytes.size() - i) {
            // One U+FFFD stands for all that is left, at most three bytes.
            out.push_back(static_cast<wchar_t>(kReplacement));
            break;
        }
        bool broken = false;
        for (std::size_t k = 1; k < length && !broken; ++k) {
            const auto next = static_cast<std::uint8_t>(bytes[i + k]);
            broken = (next & 0xC0) != 0x80;
            // Each following byte adds six bits: C2 B7 starts with 2, and 2 * 64 + 0x37 gives
            // U+00B7.
            value = (value << 6) | (next & 0x3F);
        }
        out.push_back(static_cast<wchar_t>(broken ? kReplacement : value));
        // After a broken sequence only the lead byte is skipped, so the bytes behind it are
        // decoded afresh: E2 41 42 gives U+FFFD, "A", "B".
        i += broken ? 1 : length;
    }
    return out;
}

std::wstring FromUtf8(std::span<const std::uint8_t> bytes) {
    return FromUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void PackString(std::vector<std::uint8_t>& out, std::wstring_view text) {
    const std::string utf8 = ToUtf8(text);
    PackBytes(out, std::string_view(utf8).substr(0, kMaxWireStringBytes));
}

bool PackPath(std::vector<std::uint8_t>& out, std::wstring_view path) {
    const std::string utf8 = ToUtf8(path);
    if (utf8.size() > kMaxWireStringBytes) return false;
    PackBytes(out, utf8);
    return true;
}

std::optional<std::wstring> ReadString(std::span<const std::uint8_t> data, std::size_t& pos) {
    if (pos > data.size() || data.size() - pos < 2) return std::nullopt;
    const std::size_t length = LoadLittleEndian<std::uint16_t>(data.data() + pos);
    pos += 2;
    if (data.size() - pos < length) return std::nullopt;
    std::wstring text = FromUtf8(data.subspan(pos, length));
    pos += length;
    return text;
}

}  // namespace vorlyn::fx
