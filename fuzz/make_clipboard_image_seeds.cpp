// Writes real clipboard pictures into the folder named on the command line: the seed corpus of
// clipboard_image_fuzz. Each picture goes in compressed, as it travels, and as the bare bitmap, in the forms the
// reader accepts: 32 bits bottom-up as this system writes it, 24 bits with padded rows, top-down, and bit fields.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/byte_writer.h"
#include "fuzz/seed_folder.h"
#include "host/session/clipboard/clipboard_image.h"

namespace {

using namespace vorlyn;

platform::ClipboardImage Picture(std::uint32_t width, std::uint32_t height) {
    platform::ClipboardImage image{.width = width, .height = height, .rgba = {}};
    for (std::uint32_t i = 0; i < width * height * 4; ++i) image.rgba.push_back(static_cast<std::uint8_t>(i * 37));
    return image;
}

// A bitmap header of 40 bytes with the given fields, then `pixels`.
std::vector<std::uint8_t> Dib(std::int32_t width, std::int32_t height, std::uint16_t bits, std::uint32_t compression,
                              const std::vector<std::uint8_t>& pixels) {
    std::vector<std::uint8_t> dib;
    ByteWriter writer(dib);
    writer.U32(kDibHeaderBytes);
    writer.I32(width);
    writer.I32(height);
    writer.U16(1);
    writer.U16(bits);
    writer.U32(compression);
    writer.U32(static_cast<std::uint32_t>(pixels.size()));
    for (int i = 0; i < 4; ++i) writer.U32(0);
    dib.insert(dib.end(), pixels.begin(), pixels.end());
    return dib;
}

}  // namespace

int main(int argc, char** argv) {
    return fuzz::RunSeedWriter(argc, argv, [](fuzz::SeedFolder& seeds) {
        std::vector<std::vector<std::uint8_t>> dibs{EncodeDib(Picture(1, 1)), EncodeDib(Picture(7, 3)),
                                                    EncodeDib(Picture(32, 20))};
        dibs.push_back(Dib(3, 2, 24, 0, std::vector<std::uint8_t>(2 * 12, 0x7F)));   // rows padded to 4 bytes
        dibs.push_back(Dib(2, -2, 32, 0, std::vector<std::uint8_t>(16, 0x40)));      // top-down
        std::vector<std::uint8_t> masked{0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0};  // red, green, blue masks
        masked.resize(masked.size() + 2 * 2 * 4, 0x11);
        dibs.push_back(Dib(2, 2, 32, 3, masked));  // bit fields
        bool ok = true;
        int index = 0;
        for (const auto& dib : dibs) {
            const std::string name = std::to_string(index++);
            ok &= seeds.Write("dib_" + name, dib);
            if (const auto compressed = CompressDib(dib)) ok &= seeds.Write("compressed_" + name, *compressed);
        }
        return ok;
    });
}
