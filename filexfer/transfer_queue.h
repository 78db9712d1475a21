#pragma once

// The transfer queue of one remote target: the jobs the user asked for, in order, with their steps and progress.
// It belongs to the target, not to a connection: a registry keeps it alive while it holds unfinished work, so the
// next client for the same target picks the jobs up where they stopped. The fields are guarded by `mutex`; the
// client's worker changes them, the panel reads snapshots.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "filexfer/fx_side.h"
#include "platform/mutex.h"

namespace vorlyn::fx {

enum class JobState : std::uint8_t {
    kQueued = 0,                // waiting; its steps are not built yet
    kScanning = 1,              // remote folder listings for its steps are outstanding
    kWaitingForConnection = 2,  // the connection ended while it was unfinished
    kRunning = 3,               // steps built; runs or waits for its turn
    kPaused = 4,
    kAwaitingAnswer = 5,  // a file exists at the target and the user is being asked
    kDone = 6,
    kSkipped = 7,  // for the panel; the queue never sets it
    kFailed = 8,
    kCancelled = 9,
};

bool IsTerminal(JobState state);

enum class Conflict : std::uint8_t { kAsk = 0, kReplace = 1, kSkip = 2, kReplaceAll = 3, kSkipAll = 4 };

// One item the user selected, with the size and time its listing showed.
struct Source {
    std::wstring path;
    bool isFolder = false;
    std::uint64_t size = 0;
    std::uint64_t mtime = 0;  // FILETIME
};

struct QueueStep {
    std::wstring src;
    std::wstring dst;
    std::uint64_t size = 0;
    std::uint64_t mtime = 0;
    bool isFolder = false;
};

struct Job {
    std::uint64_t id = 0;
    Side from = Side::kLocal;  // where the source lives; the destination is the other side
    std::wstring source;
    std::wstring destFolder;
    bool move = false;
    bool sourceIsFolder = false;
    std::uint64_t sourceSize = 0;
    std::uint64_t sourceMtime = 0;
    JobState state = JobState::kQueued;
    std::vector<QueueStep> steps;
    std::uint64_t stepIndex = 0;  // steps before it are finished
    std::uint64_t doneBytes = 0;  // sizes of the finished steps
    std::uint64_t stepBytes = 0;  // progress of the current step
    std::uint64_t totalBytes = 0;
    std::wstring status;  // current file, scan notice or error
    Conflict answer = Conflict::kAsk;
    std::uint32_t skipped = 0;  // items left out: unsafe names from the host, folder loops
    // A scan cut short must start again from nothing; listings of an older scan carry an older generation.
    bool rescan = false;
    std::uint64_t scanGeneration = 0;
    std::wstring moveNotice;  // the first source that could not be removed after a move
    std::int64_t windowStart = 0;
    std::uint64_t windowBytes = 0;
    double speed = 0;  // bytes per second
};

struct JobView {
    std::uint64_t id = 0;
    Side from = Side::kLocal;
    std::wstring name;
    std::wstring status;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    double speed = 0;
    JobState state = JobState::kQueued;
    bool move = false;
    std::uint32_t filesDone = 0;
    std::uint32_t filesTotal = 0;
    std::uint32_t skipped = 0;
};

class TransferQueue {
public:
    // The shared queue of `target` (a dialled device ID, or an address); a new empty one when none lives.
    static std::shared_ptr<TransferQueue> ForTarget(const std::string& target);

    explicit TransferQueue(std::string target) : target_(std::move(target)) {}
    const std::string& Target() const { return target_; }

    // One job per source, in order; returns their ids.
    std::vector<std::uint64_t> Enqueue(Side from, const std::vector<Source>& sources, const std::wstring& destFolder,
                                       bool move);
    std::vector<JobView> Snapshot() const;
    // Removes every finished job, keeping the order of the others.
    void ClearFinished();
    // Some job is neither finished nor paused.
    bool AnyActive() const;

    // Keeps the queue alive in the registry while it has unfinished work (`pin`), or lets it go.
    void Pin(bool pin);

    mutable vorlyn::Mutex mutex;
    std::deque<Job> jobs VORLYN_GUARDED_BY(mutex);
    std::uint64_t nextId VORLYN_GUARDED_BY(mutex) = 1;
    Conflict standingAnswer VORLYN_GUARDED_BY(mutex) = Conflict::kAsk;

private:
    const std::string target_;
};

// The job's view for the panel; the caller holds the queue's mutex.
JobView ViewOf(const Job& job);

}  // namespace vorlyn::fx
