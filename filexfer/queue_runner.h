#pragma once

// Runs a transfer queue on the client's worker: turns each job into steps (folders to create, files to copy),
// checks every target before copying, asks about conflicts through a hook and hands one file at a time to the
// chunk pipeline. Jobs run strictly in queue order; a question to the user holds up the queue until answered.
// Everything here runs on the worker thread; only the queue's fields are shared, under its mutex.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filexfer/client_pipeline.h"
#include "filexfer/fx_entry.h"
#include "filexfer/transfer_queue.h"

namespace vorlyn::fx {

class QueueRunner final : public StepJobs {
public:
    // The user is asked about an existing target: (job, target path, the target is on the remote side).
    using Ask = std::function<void(std::uint64_t job, std::wstring target, bool targetIsRemote)>;

    // A job's folder tree may go this many levels deep and hold this many steps; beyond either the job fails.
    static constexpr int kMaxDepth = 64;
    static constexpr std::size_t kMaxSteps = 100'000;

    // Takes over the queue's unfinished jobs from an earlier connection: with `resumeInherited` they go on at
    // once, otherwise they wait for the user's Resume.
    QueueRunner(std::shared_ptr<TransferQueue> queue, RequestTable& requests, ChunkPipeline::Clock clock,
                bool resumeInherited);
    QueueRunner(const QueueRunner&) = delete;
    QueueRunner& operator=(const QueueRunner&) = delete;
    ~QueueRunner() override;

    TransferQueue& Queue() { return *queue_; }
    void SetAsk(Ask ask) { ask_ = std::move(ask); }

    // Starts or feeds the next piece of work.
    void Pump();
    // Id 0 means every job.
    void Pause(std::uint64_t id);
    void Resume(std::uint64_t id);
    void Cancel(std::uint64_t id);
    void ResolveConflict(std::uint64_t id, Conflict answer);
    // The connection ended: the step's file is closed with its part file kept for a resume, and unfinished jobs
    // wait for the next connection. Replies failed afterwards change nothing.
    void Stop();
    // A file step holds the transfer slot and its job runs.
    bool Transferring();

    // StepJobs, for the pipeline.
    bool Running(std::uint64_t job) override;
    void Progress(std::uint64_t job, std::uint64_t stepBytes, std::uint64_t newBytes) override;
    void StepFinished(std::uint64_t job, bool ok, std::wstring text) override;

private:
    void PumpOnce();
    void StartScan(std::uint64_t id);
    void ScanLocal(Job& job, const std::wstring& root);
    void ScanRemoteDir(std::uint64_t id, std::uint64_t generation, const std::wstring& remote,
                       const std::wstring& local, int depth, std::shared_ptr<std::size_t> pending);
    void OnListing(std::uint64_t id, std::uint64_t generation, const std::wstring& remote, const std::wstring& local,
                   int depth, const std::shared_ptr<std::size_t>& pending, const Response& reply);
    void StartStep(std::uint64_t id);
    void CheckTarget(std::uint64_t id, const QueueStep& step, const Job& job, bool exists, const FxEntry& target);
    // Ends the current step; a move's source file goes when `removeSource`.
    void Advance(std::uint64_t id, bool ok, std::wstring text, bool removeSource);
    void CompleteStep(std::uint64_t id);
    // A finished move takes away its source folders that are empty, deepest first, then the job is done.
    void ClearFolders(std::uint64_t id, Side from, std::vector<std::wstring> folders);
    void Finish(std::uint64_t id);
    void NoteRemovalFailure(std::uint64_t id, const std::wstring& text);
    Job* FindJob(std::uint64_t id) VORLYN_REQUIRES(queue_->mutex);

    const std::shared_ptr<TransferQueue> queue_;
    RequestTable& requests_;
    const ChunkPipeline::Clock clock_;
    ChunkPipeline pipeline_;
    Ask ask_;
    std::map<std::uint64_t, Conflict> oneShot_;  // answers for one file, by job
    bool busy_ = false;     // a stat, folder or removal request of the current step is out
    bool stopped_ = false;
    bool pumping_ = false;  // Pump loops instead of recursing
    bool again_ = false;
};

}  // namespace vorlyn::fx
