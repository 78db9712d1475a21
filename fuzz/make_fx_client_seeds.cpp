// Writes host replies into the folder named on the command line: the seed corpus of fx_client_fuzz. Each seed is
// a run of whole records made by the product's own writers for the requests the fuzzer waits for: a listing in
// pages, a stat, a chunk raw and compressed, errors and a reply for an id nobody asked for.

#include <cstdint>
#include <string>
#include <vector>

#include "filexfer/fx_entry.h"
#include "filexfer/fx_protocol.h"
#include "fuzz/seed_folder.h"

int main(int argc, char** argv) {
    using namespace vorlyn::fx;
    using Bytes = std::vector<std::uint8_t>;
    Bytes page;
    FxEntry entry;
    entry.name = L"\u00E9t\u00E9.txt";
    entry.size = 42;
    bool ok = PackEntry(page, entry);
    entry.kind = EntryKind::kFolder;
    entry.name = L"docs";
    ok &= PackEntry(page, entry);
    Bytes text(3000);
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>("lorem ipsum "[i % 12]);
    Bytes noise(700);
    std::uint32_t state = 7;
    for (auto& b : noise) b = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);

    auto run = [](std::initializer_list<const Record*> records) {
        Bytes out;
        for (const Record* record : records) out.insert(out.end(), record->begin(), record->end());
        return out;
    };
    Record more;
    Record last;
    Record stat;
    Record chunk;
    Record rawChunk;
    Record error;
    Record stray;
    Bytes frame;
    BuildEntries(more, 1, page, true);
    BuildEntries(last, 1, page, false);
    BuildEntries(stat, 2, Bytes(page.begin(), page.begin() + 31), false);
    BuildChunkData(chunk, 3, 0, text, frame);
    BuildChunkData(rawChunk, 3, 0, noise, frame);
    BuildError(error, 2, {kErrorFileNotFound, L"No such file."});
    BuildOk(stray, 9);
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [&](vorlyn::fuzz::SeedFolder& folder) {
        return ok && folder.Write("listing", run({&more, &more, &last, &stat, &chunk})) &&
               folder.Write("errors", run({&stray, &error, &rawChunk, &last})) &&
               folder.Write("chunk", run({&chunk}));
    });
}
