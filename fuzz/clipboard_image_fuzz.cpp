// libFuzzer target: a peer's clipboard picture as the synchroniser reads it: the compressed form (a u32 size and
// one LZ4 block) and the device-independent bitmap inside, and the bitmap reader on its own. A bitmap comes out of
// a compressed form only with its announced size; a picture read has pixels for exactly its width and height.

#include <cstddef>
#include <cstdint>
#include <span>

#include "foundation/byte_reader.h"
#include "foundation/logger.h"
#include "host/session/clipboard/clipboard_image.h"

namespace {

using namespace vorlyn;

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

void ReadPicture(std::span<const std::uint8_t> dib) {
    const auto image = DecodeDib(dib);
    if (!image) return;
    Require(image->width >= 1 && image->height >= 1);
    Require(image->rgba.size() == std::uint64_t{image->width} * 4 * image->height);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vorlyn::common::Logger::GetCoreLogger()->set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto dib = DecompressDib(bytes)) {
        Require(bytes.size() > 4 && dib->size() == ByteReader(bytes).U32());
        Require(dib->size() > kDibHeaderBytes && dib->size() <= kMaxDibBytes);
        ReadPicture(*dib);
    }
    ReadPicture(bytes);
    return 0;
}
