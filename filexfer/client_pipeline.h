#pragma once

// The chunk pipelines of one file step: a download reads the remote file into a local part file and moves it onto
// the target when complete; an upload streams the local file to the host's part file and then commits it. Both
// keep up to 8 requests of 64 KiB unanswered, resume from the part file an earlier attempt left, and check every
// chunk. Everything runs on the client's worker.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "filexfer/client_requests.h"
#include "filexfer/fx_upload_prefix.h"

namespace vorlyn::fx {

struct FileStep {
    std::wstring src;   // a download's remote wire path; an upload's local path
    std::wstring dst;   // a download's local path, below `root`; an upload's remote wire path
    std::wstring root;  // a download's destination folder as the user chose it
    std::uint64_t size = 0;
    std::uint64_t mtime = 0;  // FILETIME
};

// What the transfer queue keeps of the step's job.
class StepJobs {
public:
    virtual ~StepJobs() = default;
    // The job exists and runs: a paused job asks for no more data.
    virtual bool Running(std::uint64_t job) = 0;
    // `stepBytes` of the step are safe; `newBytes` of them arrived just now (for the speed).
    virtual void Progress(std::uint64_t job, std::uint64_t stepBytes, std::uint64_t newBytes) = 0;
    // Called once per step, after the pipeline is free for the next one.
    virtual void StepFinished(std::uint64_t job, bool ok, std::wstring text) = 0;
};

class ChunkPipeline {
public:
    static constexpr int kWindow = 8;

    // Nanoseconds of a steady clock, for the requests' deadlines.
    using Clock = std::function<std::int64_t()>;

    ChunkPipeline(RequestTable& requests, StepJobs& jobs, Clock clock)
        : requests_(requests), jobs_(jobs), clock_(std::move(clock)) {}
    ChunkPipeline(const ChunkPipeline&) = delete;
    ChunkPipeline& operator=(const ChunkPipeline&) = delete;
    ~ChunkPipeline() { Close(); }

    // `replace`: the step may overwrite an existing target.
    void BeginDownload(std::uint64_t job, const FileStep& step, bool replace);
    void BeginUpload(std::uint64_t job, const FileStep& step, bool replace);
    // Fills the window again, or finishes the step once all data is through: after a resume.
    void Issue();
    // The user cancelled: a download's part file is deleted, an upload's part file on the host dropped.
    void Cancel();
    // The client stops: the local file is closed, part files stay for a later resume.
    void Close();

    bool Active() const { return active_; }
    std::uint64_t Job() const { return job_; }

private:
    void IssueDownload();
    void IssueUpload();
    void OnChunk(std::uint64_t offset, const Response& reply);
    void OnWritten(std::uint64_t offset, const Response& reply);
    void OnPartial(const Response& reply);
    void OnCommitted(const Response& reply);
    // Ends the step: the file closed, requests still out forgotten, then the job told.
    void Finish(bool ok, std::wstring text);
    void Forget(std::uint32_t id);
    // The upload's source still has the size and time the step was made with.
    bool Unchanged() const;

    RequestTable& requests_;
    StepJobs& jobs_;
    const Clock clock_;

    bool active_ = false;
    std::uint64_t job_ = 0;
    bool download_ = true;
    FileStep step_;
    std::uint32_t tag_ = 0;
    UploadPrefix prefix_;  // an upload's tag and target
    std::uint64_t nextOffset_ = 0;
    std::uint64_t doneOffset_ = 0;
    std::vector<std::uint32_t> inFlight_;  // request ids
    int fd_ = -1;
    bool replace_ = false;

    std::vector<std::uint8_t> buffer_;  // one chunk, reused
    std::vector<std::uint8_t> frame_;   // compression and decompression space, reused
};

}  // namespace vorlyn::fx
