#include "tests/support/reported_picture.h"

#include <span>
#include <string>

#include "foundation/byte_reader.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::test {

std::optional<ReportedPicture> ReadReportedPicture(const std::filesystem::path& path) {
    const std::string bytes = ReadFile(path);
    ByteReader reader(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ReportedPicture picture;
    picture.width = reader.U32();
    picture.height = reader.U32();
    const auto pixels = reader.Take(std::size_t{picture.width} * picture.height * 4);
    const std::uint32_t tiles = reader.U32();
    if (!reader.Ok() || reader.Remaining() != tiles) return std::nullopt;
    picture.bgra.assign(pixels.begin(), pixels.end());
    const auto mask = reader.Take(tiles);
    picture.exactTiles.assign(mask.begin(), mask.end());
    return picture;
}

}  // namespace vorlyn::test
