// libFuzzer target: the file-transfer payloads a peer sends, as both sides read them. The first byte is taken as
// the op and the second as the flags of a request header; the rest is the payload, which every reader also reads
// on its own: listings, error payloads, wire strings, upload prefixes, chunks and their frames. Nothing is read
// outside the payload, whatever is accepted keeps the wire's promises (known kinds, non-empty names, chunks of their
// stated length and hash), and what a request decodes to writes back to a request that decodes the same.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "filexfer/fx_chunks.h"
#include "filexfer/fx_entry.h"
#include "filexfer/fx_error_payload.h"
#include "filexfer/fx_protocol.h"
#include "filexfer/fx_upload_prefix.h"
#include "filexfer/fx_wire_strings.h"

namespace {

using namespace vorlyn::fx;

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

bool Inside(std::span<const std::uint8_t> part, std::span<const std::uint8_t> whole) {
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

void ReadListing(std::span<const std::uint8_t> payload) {
    const auto entries = UnpackEntries(payload);
    if (!entries) return;
    for (const FxEntry& entry : *entries) Require(entry.kind <= EntryKind::kDrive && !entry.name.empty());
}

void ReadPieces(std::span<const std::uint8_t> payload) {
    Require(FromUtf8(payload).size() <= payload.size());
    const FxError error = UnpackError(payload);
    Require(payload.size() >= 4 || error.code == 0);
    std::size_t pos = 0;
    if (ReadString(payload, pos)) Require(pos <= payload.size());
    pos = 0;
    if (ReadUploadPrefix(payload, pos)) Require(pos >= 6 && pos <= payload.size());
}

void ReadChunk(std::span<const std::uint8_t> payload, bool compressed, std::vector<std::uint8_t>& scratch) {
    const std::optional<ChunkPayload> chunk = ReadChunkPayload(payload);
    if (!chunk) return;
    Require(Inside(chunk->bytes, payload));
    const auto raw = OpenChunk(*chunk, compressed, ChunkHash(chunk->bytes.data(), chunk->bytes.size()), scratch);
    if (raw) Require(raw->size() == chunk->rawLength && raw->size() <= kMaxStatedChunkBytes);
}

// A decoded request built again decodes to the same request (a path may differ only where its UTF-8 was broken).
void Rebuild(const FxRequest& request) {
    Record record;
    std::vector<std::uint8_t> frame;
    const auto op = static_cast<FxOp>(request.header.op);
    Built built;
    switch (op) {
        case FxOp::kRename:
            built = BuildRename(record, 1, request.path, request.to, false);
            break;
        case FxOp::kQueryPartial:
        case FxOp::kCommit:
        case FxOp::kAbort:
            built = BuildAbort(record, 1, request.upload);
            break;
        default:
            return;
    }
    if (!built) {  // only a path whose broken bytes grew past the limit as U+FFFD
        Require(built.error().code == kErrorBadPathName);
        Require(ToUtf8(request.path).size() > kMaxWireStringBytes || ToUtf8(request.to).size() > kMaxWireStringBytes ||
                ToUtf8(request.upload.path).size() > kMaxWireStringBytes);
        return;
    }
    const auto again = DecodeRequest(*ParseFxHeader(record), std::span(record).subspan(kFxHeaderBytes));
    Require(again.has_value());
    const auto same = [](const std::wstring& text) { return FromUtf8(ToUtf8(text)); };
    if (op == FxOp::kRename) Require(again->path == same(request.path) && again->to == same(request.to));
    if (op != FxOp::kRename) Require(again->upload == UploadPrefix{request.upload.tag, same(request.upload.path)});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::span<const std::uint8_t> payload(data + 2, size - 2);
    static std::vector<std::uint8_t> scratch;
    ReadListing(payload);
    ReadPieces(payload);
    ReadChunk(payload, (data[1] & kFlagCompressed) != 0, scratch);
    const std::uint64_t stated = std::uint64_t{data[1]} * 1031;  // up to about 262144
    if (Decompress(payload.data(), payload.size(), stated, scratch)) Require(scratch.size() == stated);

    const FxHeader header{
        .op = data[0], .flags = data[1], .id = 1, .length = static_cast<std::uint32_t>(payload.size())};
    const auto request = DecodeRequest(header, payload);
    if (!request) return 0;
    Require(request->header == header);
    if (request->header.op == static_cast<std::uint16_t>(FxOp::kWriteChunk)) {
        Require(Inside(request->chunk.bytes, payload));
        const auto raw = OpenChunk(request->chunk, (data[1] & kFlagCompressed) != 0, header.b, scratch);
        if (raw) Require(raw->size() == request->chunk.rawLength);
    }
    Rebuild(*request);
    return 0;
}
