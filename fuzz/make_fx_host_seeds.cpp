// Writes runs of requests as the host's file server fuzzer reads them (op, flags, a, b, u16 length, payload) into
// the folder named on the command line: the seed corpus of fx_host_fuzz. Listings, stats and reads of the tree it
// lays out, an upload that resumes and commits, moves, folders, deletes, and hostile paths.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "filexfer/fx_chunks.h"
#include "filexfer/fx_protocol.h"
#include "filexfer/fx_upload_prefix.h"
#include "filexfer/fx_wire_strings.h"
#include "fuzz/seed_folder.h"

namespace {

using namespace vorlyn::fx;

using Bytes = std::vector<std::uint8_t>;

// One request of a run, from a record the product's own builders wrote.
void Append(Bytes& run, const Record& record) {
    const auto header = ParseFxHeader(record);
    run.push_back(static_cast<std::uint8_t>(header->op));
    run.push_back(static_cast<std::uint8_t>(header->flags));
    // Both values go out low byte first whatever the machine's byte order: 1 becomes 01 followed
    // by seven zero bytes.
    for (const std::uint64_t value : {header->a, header->b}) {
        for (int i = 0; i < 8; ++i) run.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    // Only the low 16 bits of the length are kept, so a payload must stay within 65535 bytes for
    // the length to match what follows. The largest one here is the 2000-byte chunk with its
    // upload prefix.
    run.push_back(static_cast<std::uint8_t>(header->length));
    run.push_back(static_cast<std::uint8_t>(header->length >> 8));
    // Copies the payload alone; the record's own header is replaced by the 20 bytes pushed above.
    run.insert(run.end(), record.begin() + kFxHeaderBytes, record.end());
}

// Returns the record by value so that a call can be passed straight to Append. The request ID is 1
// each time.
Record PathRequest(FxOp op, const std::wstring& path) {
    Record record;
    (void)BuildPathRequest(record, op, 1, path);
    return record;
}

}  // namespace

// Builds five runs, one seed per run, by appending requests in the order they should stand in the
// seed.
int main(int argc, char** argv) {
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        bool ok = true;
        // Shared by the builder calls below, so a result must be appended to its run before the
        // next build replaces it.
        Record record;
        std::vector<std::uint8_t> frame;

        Bytes browse;
        BuildListRoots(record, 1);
        Append(browse, record);
        for (const wchar_t* path : {L"C:\\", L"C:\\docs", L"C:\\docs\\deep\\up", L"D:\\"}) {
            Append(browse, PathRequest(FxOp::kListDir, path));
        }
        Append(browse, PathRequest(FxOp::kStat, L"C:\\docs\\a.txt"));
        ok &= seeds.Write("browse", browse);

        Bytes reads;
        (void)BuildReadChunk(record, 1, L"C:\\docs\\a.txt", 0, 65536);
        Append(reads, record);
        (void)BuildReadChunk(record, 2, L"C:\\pipe", 0, 10);
        Append(reads, record);
        (void)BuildReadChunk(record, 3, L"C:\\docs\\b.txt.00000001.vorlyn-part", 4, 100);
        Append(reads, record);
        ok &= seeds.Write("reads", reads);

        Bytes upload;
        const UploadPrefix prefix{1, L"C:\\docs\\a.txt"};
        (void)BuildQueryPartial(record, 1, prefix, 11);
        Append(upload, record);
        // The spans passed to the builder only view this string, so it has to outlive the call.
        const std::string text(2000, 'z');
        (void)BuildWriteChunk(record, 2, prefix, 5, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                              frame);
        // The chunk starts at offset 5 and holds 2000 bytes, so it ends at 2005, the size the
        // commit below names.
        Append(upload, record);
        (void)BuildCommit(record, 3, prefix, 2005, 132000000000000000ull, true);
        Append(upload, record);
        (void)BuildWriteChunk(record, 4, {1, L"C:\\docs\\b.txt"}, 0, std::span(reinterpret_cast<const std::uint8_t*>("x"), 1),
                              frame);
        // A second upload, to b.txt, writes one byte and is then aborted, so the seed holds both
        // ways an upload can end.
        Append(upload, record);
        (void)BuildAbort(record, 5, {1, L"C:\\docs\\b.txt"});
        Append(upload, record);
        ok &= seeds.Write("upload", upload);

        Bytes changes;
        // The folder comes first because the rename after it moves C:\docs into it. The second
        // rename still names its source under the old C:\docs, and the deletes then ask for the
        // filled folder and for a drive root.
        Append(changes, PathRequest(FxOp::kMakeDir, L"D:\\new"));
        (void)BuildRename(record, 1, L"C:\\docs", L"D:\\new\\docs", false);
        Append(changes, record);
        (void)BuildRename(record, 1, L"C:\\docs\\b.txt.00000001.vorlyn-part", L"D:\\moved", true);
        Append(changes, record);
        Append(changes, PathRequest(FxOp::kDelete, L"D:\\new"));
        Append(changes, PathRequest(FxOp::kDelete, L"C:\\"));
        ok &= seeds.Write("changes", changes);

        Bytes hostile;
        // The first ".." cancels docs and the second climbs above the drive root.
        Append(hostile, PathRequest(FxOp::kListDir, L"C:\\docs\\..\\..\\outside"));
        Append(hostile, PathRequest(FxOp::kStat, L"E:\\"));
        // Asks for a folder below the path that the reads seed opens as a file.
        Append(hostile, PathRequest(FxOp::kMakeDir, L"C:\\docs\\b.txt.00000001.vorlyn-part\\made"));
        (void)BuildCommit(record, 1, {1, L"C:\\docs\\b.txt"}, 18, 0, true);
        // This commit has no chunk before it in the run.
        Append(hostile, record);
        Append(hostile, PathRequest(FxOp::kDelete, L"C:\\docs\\b.txt.00000001.vorlyn-part"));
        ok &= seeds.Write("hostile", hostile);
        return ok;
    });
}
