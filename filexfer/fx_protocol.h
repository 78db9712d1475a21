#pragma once

// The requests and replies of the file transfer as whole FXFR records, and the host's reading of a request.
//
//   request        payload                                             a              b            flags
//   ListRoots      none                                                -              -            -
//   ListDir        folder path, raw UTF-8                              -              -            -
//   ReadChunk      file path, raw UTF-8                                offset         bytes wanted -
//   WriteChunk     upload prefix, u32 raw length, bytes                offset         raw hash     Compressed
//   QueryPartial   upload prefix                                       -              total size   -
//   Commit         upload prefix                                       total size     mtime        Replace
//   Abort          upload prefix                                       -              -            -
//   MakeDir        folder path, raw UTF-8                              -              -            -
//   Rename         wire string from, wire string to                    -              -            Replace
//   Delete         path, raw UTF-8                                     -              -            -
//   Stat           path, raw UTF-8                                     -              -            -
//
//   reply          payload                                             a              b            flags
//   Ok             none                                                -              result       -
//   Error          error payload                                       -              -            -
//   Entries        entries back to back                                -              -            MorePages
//   ChunkData      u32 raw length, bytes                               offset         raw hash     Compressed
//   PartialSize    none                                                bytes present  -            -
//
// Builders replace the contents of `record` with one whole record, so that a caller reusing the vector allocates
// once per transfer. Those carrying a path refuse one whose UTF-8 is longer than 65535 bytes with code 161: a path
// is never cut.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "filexfer/fx_chunks.h"
#include "filexfer/fx_errors.h"
#include "filexfer/fx_header.h"
#include "filexfer/fx_upload_prefix.h"

namespace vorlyn::fx {

// A listing page is sent once it holds this many bytes; the last page may hold fewer, or none.
inline constexpr std::size_t kListingPageBytes = 61440;

using Record = std::vector<std::uint8_t>;
using Built = std::expected<void, FxError>;

void BuildListRoots(Record& record, std::uint32_t id);
// ListDir, MakeDir, Delete or Stat of `path`.
Built BuildPathRequest(Record& record, FxOp op, std::uint32_t id, std::wstring_view path);
Built BuildReadChunk(Record& record, std::uint32_t id, std::wstring_view path, std::uint64_t offset,
                     std::uint64_t wanted);
// `raw` holds at most kMaxChunkBytes; `frame` is the compression's scratch space.
Built BuildWriteChunk(Record& record, std::uint32_t id, const UploadPrefix& prefix, std::uint64_t offset,
                      std::span<const std::uint8_t> raw, std::vector<std::uint8_t>& frame);
Built BuildQueryPartial(Record& record, std::uint32_t id, const UploadPrefix& prefix, std::uint64_t totalSize);
Built BuildCommit(Record& record, std::uint32_t id, const UploadPrefix& prefix, std::uint64_t totalSize,
                  std::uint64_t mtime, bool replace);
Built BuildAbort(Record& record, std::uint32_t id, const UploadPrefix& prefix);
Built BuildRename(Record& record, std::uint32_t id, std::wstring_view from, std::wstring_view to, bool replace);

void BuildOk(Record& record, std::uint32_t id, std::uint64_t value = 0);
void BuildError(Record& record, std::uint32_t id, const FxError& error);
// `page` is entries packed by PackEntry.
void BuildEntries(Record& record, std::uint32_t id, std::span<const std::uint8_t> page, bool morePages);
// `raw` holds at most kMaxChunkBytes; `frame` is the compression's scratch space.
void BuildChunkData(Record& record, std::uint32_t id, std::uint64_t offset, std::span<const std::uint8_t> raw,
                    std::vector<std::uint8_t>& frame);
void BuildPartialSize(Record& record, std::uint32_t id, std::uint64_t present);

// A request as the host reads it. Which members hold something depends on the op (table above).
struct FxRequest {
    FxHeader header;
    std::wstring path;    // the path of ListDir, ReadChunk, MakeDir, Delete and Stat; Rename's "from"
    std::wstring to;      // Rename's "to"
    UploadPrefix upload;  // WriteChunk, QueryPartial, Commit, Abort
    ChunkPayload chunk;   // WriteChunk; its bytes point into the payload given to DecodeRequest
};

// Code 1 for an op that is no request, 161 "Invalid upload." for an unreadable upload prefix (or a WriteChunk
// without its raw length), 161 "Invalid path." for an unreadable Rename.
std::expected<FxRequest, FxError> DecodeRequest(const FxHeader& header, std::span<const std::uint8_t> payload);

}  // namespace vorlyn::fx
