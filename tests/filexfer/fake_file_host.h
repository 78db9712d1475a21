#pragma once

// A host for the client's tests: it reads each request the client sends and answers it from what the test put
// in, or lets the test answer by hand. It can be hostile: pages that never end, replies for other ids, names that
// climb out of a folder.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "filexfer/client_requests.h"
#include "filexfer/fx_entry.h"
#include "filexfer/fx_error_payload.h"
#include "filexfer/fx_protocol.h"

namespace vorlyn::fx::testing {

inline FxEntry Named(std::wstring name, EntryKind kind = EntryKind::kFile, std::uint64_t size = 0) {
    FxEntry entry;
    entry.kind = kind;
    entry.size = size;
    entry.name = std::move(name);
    return entry;
}

struct SentRequest {
    FxRequest request;                 // paths decoded; its chunk points into `payload`
    std::vector<std::uint8_t> payload;
};

class FakeFileHost {
public:
    // Answers for the ops the test lets the host answer by itself; anything else waits in `unanswered`.
    std::map<std::wstring, std::vector<FxEntry>> folders;  // ListDir and Stat by path
    std::map<std::wstring, FxError> failures;              // MakeDir, Delete, Rename (by "from") and ListDir
    bool refuseSending = false;

    std::deque<SentRequest> unanswered;
    std::vector<FxHeader> seen;

    // Reads one record as the client sends it; returns the replies the host makes at once.
    bool Receive(const Record& record, std::vector<Response>& replies) {
        if (refuseSending) return false;
        const auto header = ParseFxHeader(record);
        if (!header) return false;
        SentRequest sent;
        sent.payload.assign(record.begin() + kFxHeaderBytes, record.end());
        auto request = DecodeRequest(*header, sent.payload);
        if (!request) return false;
        seen.push_back(*header);
        sent.request = std::move(*request);
        const auto op = static_cast<FxOp>(header->op);
        const std::uint32_t id = header->id;
        if (op == FxOp::kMakeDir || op == FxOp::kDelete || op == FxOp::kRename) {
            const auto failure = failures.find(sent.request.path);
            replies.push_back(failure == failures.end() ? Ok(id) : Error(id, failure->second));
            return true;
        }
        if (op == FxOp::kListDir || op == FxOp::kStat) {
            if (const auto failure = failures.find(sent.request.path); failure != failures.end()) {
                replies.push_back(Error(id, failure->second));
                return true;
            }
            if (const auto folder = folders.find(sent.request.path); folder != folders.end()) {
                replies.push_back(Entries(id, folder->second, false));
                return true;
            }
        }
        // Re-point the decoded chunk at the copy kept in the queue.
        unanswered.push_back(std::move(sent));
        SentRequest& kept = unanswered.back();
        if (op == FxOp::kWriteChunk) {
            kept.request = *DecodeRequest(*header, kept.payload);
        }
        return true;
    }

    static Response Ok(std::uint32_t id, std::uint64_t value = 0) {
        return {{.op = static_cast<std::uint16_t>(FxOp::kOk), .id = id, .b = value}, {}};
    }
    static Response Error(std::uint32_t id, const FxError& error) { return ErrorResponse(id, error); }
    static Response Entries(std::uint32_t id, const std::vector<FxEntry>& entries, bool more) {
        Response reply{{.op = static_cast<std::uint16_t>(FxOp::kEntries), .flags = more ? kFlagMorePages : std::uint16_t{0},
                        .id = id},
                       {}};
        for (const FxEntry& entry : entries) (void)PackEntry(reply.payload, entry);
        reply.header.length = static_cast<std::uint32_t>(reply.payload.size());
        return reply;
    }
    // A ChunkData reply as a host builds it.
    static Response Chunk(std::uint32_t id, std::uint64_t offset, std::span<const std::uint8_t> raw) {
        Record record;
        std::vector<std::uint8_t> frame;
        BuildChunkData(record, id, offset, raw, frame);
        return AsResponse(record);
    }
    static Response AsResponse(const Record& record) {
        return {*ParseFxHeader(record), std::vector<std::uint8_t>(record.begin() + kFxHeaderBytes, record.end())};
    }
};

}  // namespace vorlyn::fx::testing
