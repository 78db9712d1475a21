#pragma once

// The viewer's file-transfer client of one session. One worker thread runs every operation, every reply handler
// and the transfer queue's work in turn, so that the request table and the transfers need no locks; the viewer's
// receive thread only queues the host's replies for it. Results reach the panel through the poster it installs,
// which runs them on the main thread; without a poster they are dropped.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filexfer/client_requests.h"
#include "filexfer/fx_entry.h"
#include "filexfer/fx_header.h"
#include "filexfer/fx_side.h"
#include "filexfer/transfer_queue.h"
#include "platform/mutex.h"

namespace vorlyn::fx {

class QueueRunner;

struct Listing {
    bool ok = false;
    std::wstring path;  // the folder asked for; empty for the roots
    std::vector<FxEntry> entries;
    std::wstring error;  // when not ok
};

class FileXferClient {
public:
    // Writes one whole "FXFR" record to the host; false when it could not.
    using Send = std::function<bool(const std::vector<std::uint8_t>& record)>;
    using Task = std::function<void()>;
    // Runs a task on the main thread.
    using Poster = std::function<void(Task)>;
    // Nanoseconds of a steady clock.
    using Clock = std::function<std::int64_t()>;

    using ListDone = std::function<void(Listing)>;
    using StatDone = std::function<void(bool found, FxEntry entry)>;
    using Done = std::function<void(bool ok, std::wstring error)>;
    // A file exists at a step's target: (job, target path, the target is on the remote side). Runs on the main
    // thread; the answer comes back through ResolveConflict.
    using ConflictPrompt = std::function<void(std::uint64_t job, std::wstring target, bool targetIsRemote)>;
    // true pauses the session's screen stream, false resumes it. Runs on the worker.
    using PauseStream = std::function<void(bool paused)>;

    // Replies waiting for the worker may hold this many payload bytes: a whole listing and a window of chunks.
    // A host that sends more than that fails every request waiting for it.
    static constexpr std::size_t kMaxQueuedReplyBytes = RequestTable::kMaxListingBytes + (std::size_t{4} << 20);

    // Takes over the transfer queue of `target` (a dialled device ID, or an address) and starts the worker. Jobs an
    // earlier connection left unfinished go on at once with `resumeInherited`, else they wait for Resume.
    FileXferClient(std::string target, Send send, Clock clock = {}, bool resumeInherited = true);
    ~FileXferClient();
    FileXferClient(const FileXferClient&) = delete;
    FileXferClient& operator=(const FileXferClient&) = delete;

    const std::string& Name() const { return name_; }
    // Replaces the three callbacks into the panel and the session; any may be empty.
    void SetUi(Poster poster, ConflictPrompt prompt, PauseStream pauseStream);

    // Takes one reply from the host (the viewer's receive thread); dropped after Stop.
    void OnMessage(const FxHeader& header, std::vector<std::uint8_t> payload);
    // Finishes the tasks already queued, fails the requests still waiting with "Connection closed." and ends the
    // worker; nothing is posted afterwards. Tasks offered later are dropped.
    void Stop();
    bool Stopped() const;

    // The panel's operations on either side; each returns at once and posts its result. Rename never replaces;
    // Delete moves to the trash. The local roots are the known folders, then the volumes as drives.
    void List(Side side, std::wstring path, ListDone done);
    // A remote item's entry.
    void Stat(std::wstring path, StatDone done);
    void MakeDir(Side side, std::wstring path, Done done);
    void Rename(Side side, std::wstring from, std::wstring to, Done done);
    void Delete(Side side, std::vector<std::wstring> paths, Done done);

    // The transfer queue. One job per source, copied into `destFolder` on the other side; returns their ids.
    std::vector<std::uint64_t> Enqueue(Side from, const std::vector<Source>& sources, const std::wstring& destFolder,
                                       bool move);
    // Id 0 means every job.
    void Pause(std::uint64_t id);
    void Resume(std::uint64_t id);
    void Cancel(std::uint64_t id);
    void ResolveConflict(std::uint64_t id, Conflict answer);
    // While set, the session's screen stream pauses whenever a file is being transferred.
    void SetPauseScreen(bool pause);
    bool PauseScreen() const { return pauseScreen_.load(); }
    // These three run on the caller's thread.
    void ClearFinished();
    std::vector<JobView> Snapshot() const;
    bool AnyActive() const;

    // Runs the task on the worker after those already queued; dropped when stopping.
    void RunOnWorker(Task task);

private:
    void Run();
    void Post(Task task);
    // Worker only.
    std::int64_t Now() const;
    void RemoteList(const std::wstring& path, ListDone done);
    void RemoteSimple(FxOp op, const std::wstring& path, Done done);
    static Listing LocalList(const std::wstring& path);
    void RemoteDelete(const std::vector<std::wstring>& paths, Done done);
    // `done` wrapped so that it runs through the poster.
    Done Posting(Done done);
    // Tells the session when its screen stream should pause or go on: the flag is set and a file is moving.
    void UpdateStreamPause();

    const std::string name_;
    const Clock clock_;
    RequestTable requests_;  // worker only
    const std::shared_ptr<TransferQueue> queue_;
    std::unique_ptr<QueueRunner> runner_;  // worker only, once the worker runs
    std::atomic<bool> pauseScreen_{false};
    bool streamPaused_ = false;  // worker only: the value last told

    vorlyn::Mutex uiMutex_;
    Poster poster_ VORLYN_GUARDED_BY(uiMutex_);
    ConflictPrompt prompt_ VORLYN_GUARDED_BY(uiMutex_);
    PauseStream pauseStream_ VORLYN_GUARDED_BY(uiMutex_);

    mutable vorlyn::Mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_ VORLYN_GUARDED_BY(mutex_);
    std::size_t queuedReplyBytes_ VORLYN_GUARDED_BY(mutex_) = 0;
    bool flooded_ VORLYN_GUARDED_BY(mutex_) = false;
    bool stopping_ VORLYN_GUARDED_BY(mutex_) = false;
    bool finished_ VORLYN_GUARDED_BY(mutex_) = false;
    std::thread worker_;
};

}  // namespace vorlyn::fx
