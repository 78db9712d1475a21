/*
 * Builds the records of the file transfer, requests and replies alike, and decodes requests. A
 * builder empties the caller's record to a blank header, appends the payload and lets Finish write
 * the real header over the blank. DecodeRequest takes a header parsed beforehand together with its
 * payload, and its reading order must match what the builders append. Offsets, sizes and hashes
 * travel in the header's a and b, whose meaning changes with the op. When a builder returns an
 * error, the record is unfinished and must not be sent.
 */
#include "filexfer/fx_protocol.h"

#include <algorithm>

#include "filexfer/fx_error_payload.h"
#include "filexfer/fx_wire_strings.h"

namespace vorlyn::fx {

namespace {

// Empties `record` down to room for the header; Finish writes the header once the payload is appended.
void Begin(Record& record) { record.assign(kFxHeaderBytes, 0); }

// Must run after the payload is complete, since length is the record's size less the 32 bytes that
// Begin reserved.
void Finish(Record& record, FxOp op, std::uint32_t id, std::uint16_t flags = 0, std::uint64_t a = 0,
            std::uint64_t b = 0) {
    const FxHeader header{.op = static_cast<std::uint16_t>(op),
                          .flags = flags,
                          .id = id,
                          .length = static_cast<std::uint32_t>(record.size() - kFxHeaderBytes),
                          .a = a,
                          .b = b};
    std::ranges::copy(EncodeFxHeader(header), record.begin());
}

// Appends the path without a length, so it has to be the whole payload; DecodeRequest takes
// everything up to the end as the path.
bool RawPath(Record& record, std::wstring_view path) {
    const std::string utf8 = ToUtf8(path);
    if (utf8.size() > kMaxWireStringBytes) return false;
    record.insert(record.end(), utf8.begin(), utf8.end());
    return true;
}

// The ops whose payload starts with an upload prefix. DecodeRequest reads that prefix by this
// list, so a new upload op has to be added here as well.
bool IsUploadOp(FxOp op) {
    return op == FxOp::kWriteChunk || op == FxOp::kQueryPartial || op == FxOp::kCommit || op == FxOp::kAbort;
}

}  // namespace

void BuildListRoots(Record& record, std::uint32_t id) {
    Begin(record);
    Finish(record, FxOp::kListRoots, id);
}

// For ops that need only a path: kListDir, kMakeDir, kDelete and kStat. kReadChunk also has a bare
// path as payload, but needs the offset and count that BuildReadChunk puts in the header.
Built BuildPathRequest(Record& record, FxOp op, std::uint32_t id, std::wstring_view path) {
    Begin(record);
    if (!RawPath(record, path)) return std::unexpected(InvalidPath());
    Finish(record, op, id);
    return {};
}

Built BuildReadChunk(Record& record, std::uint32_t id, std::wstring_view path, std::uint64_t offset,
                     std::uint64_t wanted) {
    Begin(record);
    if (!RawPath(record, path)) return std::unexpected(InvalidPath());
    Finish(record, FxOp::kReadChunk, id, 0, offset, wanted);
    return {};
}

Built BuildWriteChunk(Record& record, std::uint32_t id, const UploadPrefix& prefix, std::uint64_t offset,
                      std::span<const std::uint8_t> raw, std::vector<std::uint8_t>& frame) {
    Begin(record);
    if (!PackUploadPrefix(record, prefix)) return std::unexpected(InvalidPath());
    // The chunk follows the prefix because DecodeRequest reads them in that order.
    const bool compressed = PackChunk(record, raw, frame);
    // The hash is taken over the raw bytes, so it is the same whether or not the chunk was
    // compressed.
    Finish(record, FxOp::kWriteChunk, id, compressed ? kFlagCompressed : 0, offset, ChunkHash(raw.data(), raw.size()));
    return {};
}

Built BuildQueryPartial(Record& record, std::uint32_t id, const UploadPrefix& prefix, std::uint64_t totalSize) {
    Begin(record);
    if (!PackUploadPrefix(record, prefix)) return std::unexpected(InvalidPath());
    // The total size goes in b here, but in a for BuildCommit, where b carries mtime.
    Finish(record, FxOp::kQueryPartial, id, 0, 0, totalSize);
    return {};
}

Built BuildCommit(Record& record, std::uint32_t id, const UploadPrefix& prefix, std::uint64_t totalSize,
                  std::uint64_t mtime, bool replace) {
    Begin(record);
    if (!PackUploadPrefix(record, prefix)) return std::unexpected(InvalidPath());
    Finish(record, FxOp::kCommit, id, replace ? kFlagReplace : 0, totalSize, mtime);
    return {};
}

Built BuildAbort(Record& record, std::uint32_t id, const UploadPrefix& prefix) {
    Begin(record);
    if (!PackUploadPrefix(record, prefix)) return std::unexpected(InvalidPath());
    Finish(record, FxOp::kAbort, id);
    return {};
}

Built BuildRename(Record& record, std::uint32_t id, std::wstring_view from, std::wstring_view to, bool replace) {
    Begin(record);
    // Two paths share this payload, so they go through PackPath, whose wire strings ReadString can
    // tell apart, and not through RawPath. If the second one fails, the first is still in the
    // record.
    if (!PackPath(record, from) || !PackPath(record, to)) return std::unexpected(InvalidPath());
    Finish(record, FxOp::kRename, id, replace ? kFlagReplace : 0);
    return {};
}

void BuildOk(Record& record, std::uint32_t id, std::uint64_t value) {
    Begin(record);
    // The value goes in b and a stays 0, whereas BuildPartialSize uses a.
    Finish(record, FxOp::kOk, id, 0, 0, value);
}

void BuildError(Record& record, std::uint32_t id, const FxError& error) {
    Begin(record);
    PackError(record, error.code, error.text);
    Finish(record, FxOp::kError, id);
}

// `page` holds entries already packed by PackEntry, and must end on a whole entry, as
// UnpackEntries rejects a page that is cut short. Its size is the caller's to limit: above
// kMaxFxPayloadBytes the session stream closes the connection.
void BuildEntries(Record& record, std::uint32_t id, std::span<const std::uint8_t> page, bool morePages) {
    Begin(record);
    record.insert(record.end(), page.begin(), page.end());
    Finish(record, FxOp::kEntries, id, morePages ? kFlagMorePages : 0);
}

void BuildChunkData(Record& record, std::uint32_t id, std::uint64_t offset, std::span<const std::uint8_t> raw,
                    std::vector<std::uint8_t>& frame) {
    Begin(record);
    const bool compressed = PackChunk(record, raw, frame);
    Finish(record, FxOp::kChunkData, id, compressed ? kFlagCompressed : 0, offset, ChunkHash(raw.data(), raw.size()));
}

void BuildPartialSize(Record& record, std::uint32_t id, std::uint64_t present) {
    Begin(record);
    Finish(record, FxOp::kPartialSize, id, 0, present);
}

// `payload` must be just the bytes that belong to this header, because a bare path takes all of
// them. The header is copied into the request, so the offset, sizes and hash in a and b stay at
// hand.
std::expected<FxRequest, FxError> DecodeRequest(const FxHeader& header, std::span<const std::uint8_t> payload) {
    FxRequest request;
    request.header = header;
    const auto op = static_cast<FxOp>(header.op);
    std::size_t pos = 0;
    if (IsUploadOp(op)) {
        std::optional<UploadPrefix> prefix = ReadUploadPrefix(payload, pos);
        if (!prefix) return std::unexpected(InvalidUpload());
        request.upload = std::move(*prefix);
        if (op == FxOp::kWriteChunk) {
            // Reads on from pos, which ReadUploadPrefix has moved past the prefix.
            const std::optional<ChunkPayload> chunk = ReadChunkPayload(payload, pos);
            if (!chunk) return std::unexpected(InvalidUpload());
            request.chunk = *chunk;
        }
        return request;
    }
    switch (op) {
        case FxOp::kListRoots:
            return request;
        case FxOp::kListDir:
        case FxOp::kReadChunk:
        case FxOp::kMakeDir:
        case FxOp::kDelete:
        case FxOp::kStat:
            request.path = FromUtf8(payload);
            return request;
        case FxOp::kRename: {
            std::optional<std::wstring> from = ReadString(payload, pos);
            // The second path is read only after the first succeeded, when pos stands at its
            // start.
            std::optional<std::wstring> to = from ? ReadString(payload, pos) : std::nullopt;
            if (!to) return std::unexpected(InvalidPath());
            request.path = std::move(*from);
            request.to = std::move(*to);
            return request;
        }
        default:
            // Reply ops and unlisted numbers end here; the cast of header.op holds for any 16-bit
            // value, as FxOp has a fixed underlying type.
            return std::unexpected(UnsupportedRequest());
    }
}

}  // namespace vorlyn::fx
