// Writes file-transfer payloads into the folder named on the command line: the seed corpus of fx_wire_fuzz. Each
// seed is the op byte, the flags byte and a payload made by the product's own writers: every request, a listing,
// an error payload and chunks raw and compressed.

#include <cstdint>
#include <string>
#include <vector>

#include "filexfer/fx_entry.h"
#include "filexfer/fx_error_payload.h"
#include "filexfer/fx_protocol.h"
#include "fuzz/seed_folder.h"

// Builds ten records and two bare payloads first, gathering builder results in ok, then writes
// them from the callback. The records are taken apart again into op, flags and payload, while the
// listing and the error have no header and get their op by hand. The callback starts from ok, so
// it can return true only if the gathered builds and the writes succeeded.
int main(int argc, char** argv) {
    using namespace vorlyn::fx;
    using Bytes = std::vector<std::uint8_t>;
    // The target shared by records 3 to 7, so the chunks, the query, the commit and the abort name
    // the same upload.
    const UploadPrefix upload{0x1234ABCD, L"C:\\Users\\x\\r\u00E9sum\u00E9.txt"};
    Bytes text(3000);
    // The modulus leaves out the literal's closing zero; 3000 bytes are 250 repeats of 12, which
    // compress well.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>("lorem ipsum "[i % 12]);
    Bytes frame;
    // The index becomes part of the seed's name, so inserting a record in the middle renames the
    // later seeds.
    std::vector<Record> records(10);
    BuildListRoots(records[0], 1);
    bool ok = BuildPathRequest(records[1], FxOp::kListDir, 2, L"C:\\Users").has_value();
    ok &= BuildReadChunk(records[2], 3, L"D:\\a.bin", 0, 65536).has_value();
    ok &= BuildWriteChunk(records[3], 4, upload, 0, text, frame).has_value();
    // Starts where the first chunk ends: 3000 + 100 gives 3100, the size that the query and the
    // commit name.
    ok &= BuildWriteChunk(records[4], 5, upload, 3000, Bytes(100, 7), frame).has_value();
    ok &= BuildQueryPartial(records[5], 6, upload, 3100).has_value();
    ok &= BuildCommit(records[6], 7, upload, 3100, 133'000'000'000'000'000, true).has_value();
    ok &= BuildAbort(records[7], 8, upload).has_value();
    ok &= BuildRename(records[8], 9, L"C:\\a", L"C:\\\u00E9", false).has_value();
    BuildChunkData(records[9], 10, 0, text, frame);

    Bytes listing;
    ok &= PackEntry(listing, {.kind = EntryKind::kDrive, .size = 1 << 30, .freeBytes = 1 << 20, .name = L"C:\\",
                              .label = L"Macintosh HD"});
    // Added to the same buffer, so the listing holds a drive with a label followed by a file
    // without one.
    ok &= PackEntry(listing, {.kind = EntryKind::kFile, .flags = kEntryHidden | kEntryReadOnly, .size = 42,
                              .mtime = 133'000'000'000'000'000, .name = L"\u00E9t\u00E9.txt", .label = {}});
    Bytes error;
    PackError(error, kErrorCrc, L"Upload chunk failed its integrity check.");

    const int result = vorlyn::fuzz::RunSeedWriter(argc, argv, [&](vorlyn::fuzz::SeedFolder& seeds) {
        bool written = ok;
        const auto seed = [&](const std::string& name, std::uint8_t op, std::uint8_t flags,
                              std::span<const std::uint8_t> payload) {
            Bytes bytes{op, flags};
            bytes.insert(bytes.end(), payload.begin(), payload.end());
            written &= seeds.Write(name, bytes);
        };
        for (std::size_t i = 0; i < records.size(); ++i) {
            const auto header = ParseFxHeader(records[i]);
            // Skips the fixed header, so request ID and length do not reach the seed.
            seed("record_" + std::to_string(i), static_cast<std::uint8_t>(header->op),
                 static_cast<std::uint8_t>(header->flags), std::span(records[i]).subspan(kFxHeaderBytes));
        }
        seed("listing", static_cast<std::uint8_t>(FxOp::kEntries), 0, listing);
        seed("error", static_cast<std::uint8_t>(FxOp::kError), 0, error);
        return written;
    });
    return result;
}
