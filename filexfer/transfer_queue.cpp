/*
 * Keeps one shared queue per target in a process-wide registry and holds the jobs lined up in it.
 * ForTarget finds or creates the queue through a weak reference, so it lives only while somebody
 * owns it; Pin adds or drops an owning reference in the registry itself. Two locks are involved:
 * the registry's guards the lookup maps, each queue's own guards its jobs.
 */
#include "filexfer/transfer_queue.h"

#include <algorithm>
#include <map>

#include "filexfer/fx_paths.h"

namespace vorlyn::fx {

namespace {

// Queues by target: any live one, and those pinned by unfinished work.
struct Registry {
    vorlyn::Mutex mutex;
    std::map<std::string, std::weak_ptr<TransferQueue>> live VORLYN_GUARDED_BY(mutex);
    std::map<std::string, std::shared_ptr<TransferQueue>> pinned VORLYN_GUARDED_BY(mutex);
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

}  // namespace

bool IsTerminal(JobState state) {
    return state == JobState::kDone || state == JobState::kSkipped || state == JobState::kFailed ||
           state == JobState::kCancelled;
}

std::shared_ptr<TransferQueue> TransferQueue::ForTarget(const std::string& target) {
    Registry& registry = TheRegistry();
    vorlyn::MutexLock lock(registry.mutex);
    // An expired entry locks to null and is overwritten below. The registry mutex stays held from
    // lookup to store, so two callers cannot create separate queues for one target.
    if (auto queue = registry.live[target].lock()) return queue;
    auto queue = std::make_shared<TransferQueue>(target);
    registry.live[target] = queue;
    return queue;
}

void TransferQueue::Pin(bool pin) {
    Registry& registry = TheRegistry();
    vorlyn::MutexLock lock(registry.mutex);
    const auto live = registry.live.find(target_);
    if (live == registry.live.end()) return;
    auto self = live->second.lock();
    // Only the queue registered for this target may change the pin; one constructed directly,
    // outside ForTarget, is left alone.
    if (self.get() != this) return;
    if (pin) {
        registry.pinned[target_] = std::move(self);
    } else if (const auto at = registry.pinned.find(target_); at != registry.pinned.end() && at->second.get() == this) {
        registry.pinned.erase(at);
    }
}

std::vector<std::uint64_t> TransferQueue::Enqueue(Side from, const std::vector<Source>& sources,
                                                  const std::wstring& destFolder, bool move) {
    std::vector<std::uint64_t> ids;
    vorlyn::MutexLock lock(mutex);
    for (const Source& source : sources) {
        Job job;
        job.id = nextId++;
        job.from = from;
        job.source = source.path;
        job.destFolder = destFolder;
        job.move = move;
        job.sourceIsFolder = source.isFolder;
        job.sourceSize = source.size;
        job.sourceMtime = source.mtime;
        // Copied when the job is added, so a standing answer given later does not reach this job
        // from here.
        job.answer = standingAnswer;
        ids.push_back(job.id);
        jobs.push_back(std::move(job));
    }
    return ids;
}

JobView ViewOf(const Job& job) {
    JobView view{.id = job.id, .from = job.from, .name = LeafName(job.source), .status = job.status,
                 .bytesDone = job.doneBytes + job.stepBytes, .bytesTotal = job.totalBytes, .speed = job.speed,
                 .state = job.state, .move = job.move, .skipped = job.skipped};
    // Folder steps count in neither number: with folder, file, file and stepIndex 2, the view
    // shows 1 of 2 files done.
    for (std::size_t i = 0; i < job.steps.size(); ++i) {
        if (job.steps[i].isFolder) continue;
        ++view.filesTotal;
        if (i < job.stepIndex) ++view.filesDone;
    }
    return view;
}

std::vector<JobView> TransferQueue::Snapshot() const {
    vorlyn::MutexLock lock(mutex);
    std::vector<JobView> views;
    views.reserve(jobs.size());
    for (const Job& job : jobs) views.push_back(ViewOf(job));
    return views;
}

void TransferQueue::ClearFinished() {
    vorlyn::MutexLock lock(mutex);
    std::erase_if(jobs, [](const Job& job) { return IsTerminal(job.state); });
}

bool TransferQueue::AnyActive() const {
    vorlyn::MutexLock lock(mutex);
    // Jobs awaiting an answer or a connection count as active too.
    return std::ranges::any_of(jobs, [](const Job& job) { return !IsTerminal(job.state) && job.state != JobState::kPaused; });
}

}  // namespace vorlyn::fx
