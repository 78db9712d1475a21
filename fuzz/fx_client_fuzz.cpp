// libFuzzer target: the host's replies as the viewer's file client reads them. The input is a run of records (a
// 32-byte header whose tag is made "FXFR", then as much payload as it announces and the input holds) handed to the
// client's request table, which waits for a listing (id 1), a stat (id 2) and a chunk (id 3). Every request is
// answered exactly once, by its reply or when the rest fail at the end; a joined listing never passes its cap;
// whatever is read keeps the wire's promises.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "filexfer/client_requests.h"
#include "filexfer/fx_chunks.h"
#include "filexfer/fx_entry.h"
#include "filexfer/fx_error_payload.h"

namespace {

using namespace vorlyn::fx;

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

void Read(FxOp asked, const Response& reply, std::vector<std::uint8_t>& scratch) {
    Require(reply.payload.size() <= RequestTable::kMaxListingBytes);
    const auto op = static_cast<FxOp>(reply.header.op);
    if (op == FxOp::kError) {
        (void)UnpackError(reply.payload);
        return;
    }
    if (op == FxOp::kEntries && asked != FxOp::kReadChunk) {
        if (const auto entries = UnpackEntries(reply.payload)) {
            for (const FxEntry& entry : *entries) Require(entry.kind <= EntryKind::kDrive && !entry.name.empty());
        }
        return;
    }
    if (op == FxOp::kChunkData) {
        const auto chunk = ReadChunkPayload(reply.payload);
        if (!chunk) return;
        const auto raw =
            OpenChunk(*chunk, (reply.header.flags & kFlagCompressed) != 0, reply.header.b, scratch);
        if (raw) Require(raw->size() == chunk->rawLength && raw->size() <= kMaxStatedChunkBytes);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RequestTable table([](const Record&) { return true; });
    int answers[4] = {};
    std::vector<std::uint8_t> scratch;
    const FxOp asked[4] = {FxOp::kListRoots, FxOp::kListDir, FxOp::kStat, FxOp::kReadChunk};
    for (int i = 1; i <= 3; ++i) {
        const std::uint32_t id = table.Request(
            [&](Record& record, std::uint32_t id) {
                return i == 3 ? BuildReadChunk(record, id, L"C:\\f", 0, kMaxChunkBytes)
                              : BuildPathRequest(record, asked[i], id, L"C:\\f");
            },
            [&, i](Response reply) {
                ++answers[i];
                Require(reply.header.id == static_cast<std::uint32_t>(i));
                Read(asked[i], reply, scratch);
            },
            0);
        Require(id == static_cast<std::uint32_t>(i));
    }
    std::size_t pos = 0;
    std::int64_t now = 0;
    while (size - pos >= kFxHeaderBytes) {
        std::uint8_t head[kFxHeaderBytes];
        std::memcpy(head, data + pos, kFxHeaderBytes);
        std::memcpy(head, "FXFR", 4);
        pos += kFxHeaderBytes;
        const auto header = ParseFxHeader(head);
        Require(header.has_value());
        const std::size_t length = std::min<std::size_t>({header->length, size - pos, kMaxFxPayloadBytes});
        Response reply{*header, std::vector<std::uint8_t>(data + pos, data + pos + length)};
        pos += length;
        // Time moves on with every record, so that deadlines fall inside longer inputs too.
        now += RequestTable::kDeadlineNanoseconds / 8;
        table.Dispatch(std::move(reply), now);
        table.Expire(now);
    }
    table.FailAll(L"Connection closed.");
    for (int i = 1; i <= 3; ++i) Require(answers[i] == 1);
    Require(table.Waiting() == 0);
    return 0;
}
