/*
 * Works through the jobs of a shared transfer queue, copying one file at a time. A queued job is
 * scanned into steps, folders before their contents; StartStep takes the step at stepIndex,
 * CheckTarget settles what is already in its place, the pipeline copies the file, and Advance and
 * CompleteStep close the step. CompleteStep then calls Pump, which picks what comes next. The
 * queue's mutex guards the jobs and is released before requests and pumping, so a job is found
 * again by its id after each wait. Stop leaves unfinished jobs in the queue, where another runner
 * can take them over.
 */
#include "filexfer/queue_runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <utility>

#include "filexfer/fx_disk_entries.h"
#include "filexfer/fx_disk_failure.h"
#include "filexfer/fx_disk_ops.h"
#include "filexfer/fx_error_payload.h"
#include "filexfer/fx_format.h"
#include "filexfer/fx_paths.h"
#include "filexfer/fx_times.h"
#include "filexfer/fx_wire_strings.h"
#include "foundation/logger.h"

namespace vorlyn::fx {

namespace {

constexpr std::wstring_view kMoveNotice = L"Copied, but the original stayed: ";
constexpr std::int64_t kSpeedWindowNanoseconds = 1'000'000'000;

bool RunnerReplyIs(const Response& reply, FxOp op) { return reply.header.op == static_cast<std::uint16_t>(op); }

std::wstring ReplyError(const Response& reply) { return UnpackError(reply.payload).text; }

// Expects the caller to hold the queue's mutex, and starts no other work itself.
void Fail(Job& job, std::wstring text) {
    job.state = JobState::kFailed;
    job.status = std::move(text);
    common::Logger::GetCoreLogger()->warn("[FILES] transfer of {} failed: {}", ToUtf8(ShownName(job.source)),
                                          ToUtf8(ShownName(job.status)));
}

// Back to work after a pause or a lost connection: a scan cut short starts again from nothing.
void Requeue(Job& job) {
    if (job.rescan) job.steps.clear();
    job.rescan = false;
    // Without steps there is no scan to build on, so the job is scanned first; otherwise it runs
    // on from stepIndex, with the file that was under way counted from 0 again.
    job.state = job.steps.empty() ? JobState::kQueued : JobState::kRunning;
    job.stepBytes = 0;
    job.status.clear();
}

}  // namespace

// Takes over the jobs already in the shared queue. Finished and paused ones stay as they are; the
// others go back to work when resumeInherited is set and otherwise wait for Resume. Nothing starts
// here: that takes a Pump.
QueueRunner::QueueRunner(std::shared_ptr<TransferQueue> queue, RequestTable& requests, ChunkPipeline::Clock clock,
                         bool resumeInherited)
    : queue_(std::move(queue)), requests_(requests), clock_(std::move(clock)), pipeline_(requests, *this, clock_) {
    vorlyn::MutexLock lock(queue_->mutex);
    for (Job& job : queue_->jobs) {
        if (IsTerminal(job.state) || job.state == JobState::kPaused) continue;
        // Replies to an earlier scan do not reach this runner, so a half-made step list cannot be
        // completed and is marked for a new scan.
        if (job.state == JobState::kScanning) job.rescan = true;
        if (resumeInherited) {
            Requeue(job);
        } else {
            job.state = JobState::kWaitingForConnection;
            job.stepBytes = 0;
            job.status = L"Waiting to be resumed";
        }
    }
}

QueueRunner::~QueueRunner() { Stop(); }

// The caller holds the queue's mutex, and the pointer is used only while it does; code that waits
// for a reply keeps the id instead.
Job* QueueRunner::FindJob(std::uint64_t id) {
    for (Job& job : queue_->jobs) {
        if (job.id == id) return &job;
    }
    return nullptr;
}

// Turns nested calls into a loop. A step that needs no reply, such as making a local folder, gets
// back to Pump while PumpOnce is still on the stack and then only sets again_, so a thousand
// folders take a thousand rounds and not a thousand nested calls. again_ is cleared before the
// round, so a wish raised during it is kept.
void QueueRunner::Pump() {
    if (stopped_) return;
    if (pumping_) {
        again_ = true;
        return;
    }
    pumping_ = true;
    do {
        again_ = false;
        PumpOnce();
    } while (again_ && !stopped_);
    pumping_ = false;
}

void QueueRunner::PumpOnce() {
    // While the pipeline holds a file, pumping only lets it issue more requests; no other step or
    // job starts.
    if (pipeline_.Active()) {
        pipeline_.Issue();
        return;
    }
    // A request of the current step is still unanswered; its reply handler clears busy_ and
    // carries on.
    if (busy_) return;
    std::uint64_t picked = 0;
    bool scan = false;
    {
        vorlyn::MutexLock lock(queue_->mutex);
        bool unfinished = false;
        for (const Job& job : queue_->jobs) {
            // The loop breaks only at an unfinished job, which has set this flag first, so Pin
            // gets the right answer although later jobs go unread.
            if (!IsTerminal(job.state)) unfinished = true;
            // Jobs run in queue order: one that is being scanned or waits for an answer holds back
            // those after it, while paused, disconnected and finished ones are passed over.
            if (job.state == JobState::kScanning || job.state == JobState::kAwaitingAnswer) break;
            if (job.state == JobState::kQueued || job.state == JobState::kRunning) {
                picked = job.id;
                scan = job.state == JobState::kQueued;
                break;
            }
        }
        queue_->Pin(unfinished);
    }
    if (picked == 0) return;
    if (scan) {
        StartScan(picked);
    } else {
        StartStep(picked);
    }
}

// Turns a queued job into steps. A single file becomes one step, a local folder is walked on the
// spot, and a remote folder is listed through requests whose replies complete the scan in
// OnListing.
void QueueRunner::StartScan(std::uint64_t id) {
    std::uint64_t generation = 0;
    std::wstring source;
    std::wstring root;
    {
        vorlyn::MutexLock lock(queue_->mutex);
        Job* job = FindJob(id);
        if (job == nullptr || job->state != JobState::kQueued) return;
        job->steps.clear();
        job->stepIndex = job->doneBytes = job->stepBytes = job->totalBytes = 0;
        job->skipped = 0;
        job->rescan = false;
        // Tells this scan's replies from older ones. When a job is paused and resumed, a late
        // listing of scan 1 can arrive during scan 2; the state alone would let it in, and its
        // entries would be added twice.
        generation = ++job->scanGeneration;
        const std::wstring leaf = LeafName(job->source);
        // The source's name is made on the other side: one plain name there, one level below the chosen folder.
        if (!IsPlainLeafName(leaf)) {
            const std::wstring_view where = job->from == Side::kRemote ? L"this computer" : L"the remote PC";
            Fail(*job, L"The name " + ShownName(leaf) + L" cannot be used on " + std::wstring(where) + L".");
            return;
        }
        root = JoinPath(job->destFolder, leaf);
        if (!job->sourceIsFolder) {
            job->steps.push_back({job->source, root, job->sourceSize, job->sourceMtime, false});
            job->totalBytes = job->sourceSize;
            job->state = JobState::kRunning;
        } else if (job->from == Side::kLocal) {
            ScanLocal(*job, root);
        } else {
            job->state = JobState::kScanning;
            job->status = L"Scanning folder\u2026";
            source = job->source;
        }
    }
    // Filled only for a remote folder. That scan starts here, after the block above has released
    // the mutex, because ScanRemoteDir takes it itself.
    if (!source.empty()) {
        ScanRemoteDir(id, generation, source, root, 0, std::make_shared<std::size_t>(0));
        return;
    }
    Pump();
}

// Walks the tree with a stack of its own. StartScan holds the mutex meanwhile, so this neither
// locks nor pumps. A folder's step is added when it is popped, before its children are even
// pushed, so a target folder is made before anything goes into it.
void QueueRunner::ScanLocal(Job& job, const std::wstring& root) {
    struct Pending {
        std::wstring src;
        std::wstring dst;
        int depth;
    };
    std::vector<Pending> stack{{job.source, root, 0}};
    // Folders already taken, by device and inode: a link back up the tree is scanned once.
    std::set<std::pair<dev_t, ino_t>> seen;
    while (!stack.empty()) {
        Pending next = std::move(stack.back());
        stack.pop_back();
        if (next.depth > kMaxDepth) {
            Fail(job, L"The folder " + LeafName(job.source) + L" is nested too deeply to copy.");
            return;
        }
        struct stat info {};
        // stat follows links, so a link to a folder has the device and inode of its target; insert
        // gives false for a pair already taken.
        if (::stat(disk::Native(next.src).c_str(), &info) == 0 && !seen.insert({info.st_dev, info.st_ino}).second) {
            ++job.skipped;
            continue;
        }
        job.steps.push_back({next.src, next.dst, 0, 0, true});
        const auto entries = disk::List(next.src);
        if (!entries) continue;
        for (const FxEntry& entry : *entries) {
            // Made on the host under the same name, so left out like a host's name that cannot be made here.
            if (!IsPlainLeafName(entry.name)) {
                ++job.skipped;
                continue;
            }
            std::wstring s = JoinPath(next.src, entry.name);
            std::wstring d = JoinPath(next.dst, entry.name);
            if (entry.kind == EntryKind::kFolder) {
                stack.push_back({std::move(s), std::move(d), next.depth + 1});
                continue;
            }
            job.steps.push_back({std::move(s), std::move(d), entry.size, entry.mtime, false});
            job.totalBytes += entry.size;
        }
        if (job.steps.size() > kMaxSteps) {
            Fail(job, L"The folder " + LeafName(job.source) + L" holds too many items to copy.");
            return;
        }
    }
    // Reached only when no limit was broken, so it cannot undo a failure set above.
    job.state = JobState::kRunning;
}

// Adds the folder's own step before asking for its contents, which keeps parents ahead of
// children. pending counts the listings not yet dealt with: a root with two plain subfolders takes
// it to 1, then 3, then 2 when its own listing is done, and 1 and 0 as the two follow. At 0 the
// scan is over.
void QueueRunner::ScanRemoteDir(std::uint64_t id, std::uint64_t generation, const std::wstring& remote,
                                const std::wstring& local, int depth, std::shared_ptr<std::size_t> pending) {
    {
        vorlyn::MutexLock lock(queue_->mutex);
        Job* job = FindJob(id);
        if (job == nullptr || job->state != JobState::kScanning || job->scanGeneration != generation) return;
        if (depth > kMaxDepth) {
            Fail(*job, L"The folder " + LeafName(job->source) + L" is nested too deeply to copy.");
            return;
        }
        if (job->steps.size() >= kMaxSteps) {
            Fail(*job, L"The folder " + LeafName(job->source) + L" holds too many items to copy.");
            return;
        }
        job->steps.push_back({remote, local, 0, 0, true});
    }
    ++*pending;
    requests_.Request([&remote](Record& record, std::uint32_t rid) {
        return BuildPathRequest(record, FxOp::kListDir, rid, remote);
    }, [this, id, generation, remote, local, depth, pending](Response reply) {
        OnListing(id, generation, remote, local, depth, pending, reply);
    }, clock_());
}

void QueueRunner::OnListing(std::uint64_t id, std::uint64_t generation, const std::wstring& remote,
                            const std::wstring& local, int depth, const std::shared_ptr<std::size_t>& pending,
                            const Response& reply) {
    if (stopped_) return;
    std::vector<std::pair<std::wstring, std::wstring>> folders;
    {
        vorlyn::MutexLock lock(queue_->mutex);
        Job* job = FindJob(id);
        // A listing is dropped when its job was paused, cancelled or failed in the meantime, or
        // when a newer scan has begun.
        if (job == nullptr || job->state != JobState::kScanning || job->scanGeneration != generation) return;
        std::optional<std::vector<FxEntry>> entries;
        if (RunnerReplyIs(reply, FxOp::kEntries)) entries = UnpackEntries(reply.payload);
        // Applies only below the chosen folder; a link loop reported for the root itself fails the
        // job.
        if (!entries && depth > 0 && RunnerReplyIs(reply, FxOp::kError) &&
            UnpackError(reply.payload).code == kErrorLinkLoop) {
            // A link back into the tree: the folder is left out, the rest of the tree goes on.
            std::erase_if(job->steps, [&remote](const QueueStep& step) { return step.isFolder && step.src == remote; });
            ++job->skipped;
            // An empty list in place of the error lets the code below count this listing as dealt
            // with.
            entries.emplace();
        }
        if (!entries) {
            Fail(*job,
                 RunnerReplyIs(reply, FxOp::kEntries) ? L"Malformed listing from the remote PC." : ReplyError(reply));
            // Pump takes the mutex itself, so it has to be free by then.
            lock.unlock();
            Pump();
            return;
        }
        for (const FxEntry& entry : *entries) {
            // A host's name is joined onto a local folder only when it is one plain component.
            if (!IsPlainLeafName(entry.name) || entry.kind == EntryKind::kDrive) {
                ++job->skipped;
                continue;
            }
            std::wstring s = JoinPath(remote, entry.name);
            std::wstring d = JoinPath(local, entry.name);
            if (entry.kind == EntryKind::kFolder) {
                folders.emplace_back(std::move(s), std::move(d));
                continue;
            }
            job->steps.push_back({std::move(s), std::move(d), entry.size, entry.mtime, false});
            job->totalBytes += entry.size;
        }
    }
    // Subfolders are requested before this listing is counted off, so pending cannot reach 0 while
    // part of the tree is unread.
    for (const auto& [s, d] : folders) ScanRemoteDir(id, generation, s, d, depth + 1, pending);
    if (--*pending > 0) return;
    {
        vorlyn::MutexLock lock(queue_->mutex);
        Job* job = FindJob(id);
        // Tested again because the mutex was free in between: the job may have been paused, or
        // failed by a subfolder at a limit.
        if (job != nullptr && job->state == JobState::kScanning && job->scanGeneration == generation) {
            job->state = JobState::kRunning;
            job->status.clear();
        }
    }
    Pump();
}

// Starts the step at stepIndex, or ends the job when none is left. The values needed are copied
// under the mutex, and the disk or the remote side is then asked without it. Local targets are
// examined at once, remote ones through a request whose reply goes on in the same way.
void QueueRunner::StartStep(std::uint64_t id) {
    QueueStep step;
    Job job;  // the fields the step needs, read under the mutex
    std::vector<std::wstring> folders;
    bool finished = false;
    {
        vorlyn::MutexLock lock(queue_->mutex);
        Job* found = FindJob(id);
        if (found == nullptr || found->state != JobState::kRunning) return;
        job.id = id;
        job.from = found->from;
        job.destFolder = found->destFolder;
        job.answer = found->answer;
        job.move = found->move;
        if (found->stepIndex >= found->steps.size()) {
            finished = true;
            if (found->move) {
                // Steps hold parents before children, so the reverse order gives the deepest
                // folders first, and a parent's turn comes after those inside it.
                for (auto at = found->steps.rbegin(); at != found->steps.rend(); ++at) {
                    if (at->isFolder) folders.push_back(at->src);
                }
            }
        } else {
            step = found->steps[found->stepIndex];
            found->status = step.isFolder ? std::wstring() : LeafName(step.src);
            found->stepBytes = 0;
        }
    }
    if (finished) {
        ClearFolders(id, job.from, std::move(folders));
        return;
    }
    const bool download = job.from == Side::kRemote;
    if (step.isFolder && download) {
        const auto made = disk::MakeDir(step.dst);
        Advance(id, made.has_value(), made ? std::wstring() : made.error().text, false);
        return;
    }
    if (download) {
        const auto target = disk::Stat(step.dst);
        CheckTarget(id, step, job, target.has_value(), target ? *target : FxEntry{});
        return;
    }
    // Keeps PumpOnce from starting this step a second time while the reply is awaited, for example
    // when Resume pumps.
    busy_ = true;
    // A folder is made straight away, while a file's target is looked at first so that CheckTarget
    // can decide.
    const FxOp op = step.isFolder ? FxOp::kMakeDir : FxOp::kStat;
    requests_.Request([&](Record& record, std::uint32_t rid) { return BuildPathRequest(record, op, rid, step.dst); },
                      [this, id, step, job](Response reply) {
                          // Cleared before anything that pumps, or PumpOnce would return without
                          // picking the next step.
                          busy_ = false;
                          if (stopped_) return;
                          if (step.isFolder) {
                              const bool ok = RunnerReplyIs(reply, FxOp::kOk);
                              Advance(id, ok, ok ? std::wstring() : ReplyError(reply), false);
                              return;
                          }
                          std::optional<std::vector<FxEntry>> entries;
                          if (RunnerReplyIs(reply, FxOp::kEntries)) entries = UnpackEntries(reply.payload);
                          const bool exists = entries && !entries->empty();
                          CheckTarget(id, step, job, exists, exists ? entries->front() : FxEntry{});
                      },
                      clock_());
}

void QueueRunner::CheckTarget(std::uint64_t id, const QueueStep& step, const Job& job, bool exists,
                              const FxEntry& target) {
    if (!Running(id)) {
        // Paused or cancelled while the target was examined: the step is redone when the job runs again.
        Pump();
        return;
    }
    bool replace = false;
    if (exists) {
        if (target.kind != EntryKind::kFile) {
            Advance(id, false, L"A folder named " + LeafName(step.dst) + L" is in the way.", false);
            return;
        }
        // The last argument lets a move remove its source: one cut off after the copy but before
        // the removal finds the copy on its next run and only has the original left to remove.
        if (LooksIdentical(target.size, target.mtime, step.size, step.mtime)) {
            Advance(id, true, {}, true);
            return;
        }
        Conflict answer = job.answer;
        // An answer given for this job alone comes before the job's own setting and is used up
        // here, so a later conflict falls back to that setting.
        if (const auto once = oneShot_.find(id); once != oneShot_.end()) {
            answer = once->second;
            oneShot_.erase(once);
        }
        if (answer == Conflict::kSkip || answer == Conflict::kSkipAll) {
            {
                vorlyn::MutexLock lock(queue_->mutex);
                if (Job* found = FindJob(id)) ++found->skipped;
            }
            // The source is not given up, so in a move a skipped file stays where it is, and so
            // does the folder around it.
            Advance(id, true, {}, false);
            return;
        }
        if (answer == Conflict::kAsk) {
            {
                vorlyn::MutexLock lock(queue_->mutex);
                // stepIndex stays put. ResolveConflict sets the job running again, and the target
                // is then examined anew.
                if (Job* found = FindJob(id)) found->state = JobState::kAwaitingAnswer;
            }
            // Called without the mutex, so the handler may answer at once through ResolveConflict,
            // which takes it.
            if (ask_) ask_(id, step.dst, job.from == Side::kLocal);
            return;
        }
        replace = true;
    }
    const FileStep file{.src = step.src, .dst = step.dst, .root = job.destFolder, .size = step.size, .mtime = step.mtime};
    if (job.from == Side::kRemote) {
        pipeline_.BeginDownload(id, file, replace);
    } else {
        pipeline_.BeginUpload(id, file, replace);
    }
}

// The pipeline's report on one file: only a copy that succeeded lets a move remove the source.
void QueueRunner::StepFinished(std::uint64_t job, bool ok, std::wstring text) { Advance(job, ok, std::move(text), ok); }

// Closes the current step. A failed step fails the whole job, and a job that is already over only
// pumps, so that the next can start. In a move the original file is dealt with first, and
// CompleteStep counts the step afterwards.
void QueueRunner::Advance(std::uint64_t id, bool ok, std::wstring text, bool removeSource) {
    std::wstring source;
    Side from = Side::kLocal;
    {
        vorlyn::MutexLock lock(queue_->mutex);
        Job* job = FindJob(id);
        if (job != nullptr && !IsTerminal(job->state) && !ok) Fail(*job, std::move(text));
        if (job == nullptr || IsTerminal(job->state)) {
            lock.unlock();
            Pump();
            return;
        }
        // A move gives up each source file once its own copy is safe, never before.
        if (removeSource && job->move && job->stepIndex < job->steps.size() && !job->steps[job->stepIndex].isFolder) {
            source = job->steps[job->stepIndex].src;
            from = job->from;
        }
    }
    if (source.empty()) {
        CompleteStep(id);
        return;
    }
    if (from == Side::kLocal) {
        // To this computer's trash, where it can be restored, as a remote original goes to the host's.
        if (const auto trashed = disk::Trash(source); !trashed) NoteRemovalFailure(id, trashed.error().text);
        CompleteStep(id);
        return;
    }
    busy_ = true;
    requests_.Request([&](Record& record, std::uint32_t rid) {
        return BuildPathRequest(record, FxOp::kDelete, rid, source);
    }, [this, id](Response reply) {
        busy_ = false;
        if (stopped_) return;
        if (!RunnerReplyIs(reply, FxOp::kOk)) NoteRemovalFailure(id, ReplyError(reply));
        CompleteStep(id);
    }, clock_());
}

void QueueRunner::NoteRemovalFailure(std::uint64_t id, const std::wstring& text) {
    vorlyn::MutexLock lock(queue_->mutex);
    Job* job = FindJob(id);
    // Only the first reason is kept; Finish makes it the status of the finished job.
    if (job != nullptr && job->moveNotice.empty()) job->moveNotice = std::wstring(kMoveNotice) + text;
}

// The one place where stepIndex goes up. stepBytes returns to 0 as the step's size joins
// doneBytes, so the sum of the two does not count a file twice. The state is not asked: a job
// paused during the step's last request still gets it counted and resumes with the next.
void QueueRunner::CompleteStep(std::uint64_t id) {
    {
        vorlyn::MutexLock lock(queue_->mutex);
        Job* job = FindJob(id);
        if (job != nullptr && job->stepIndex < job->steps.size()) {
            job->doneBytes += job->steps[job->stepIndex].size;
            job->stepBytes = 0;
            ++job->stepIndex;
        }
    }
    Pump();
}

// Removes the source folders of a move whose steps are all done, then calls Finish. Local folders
// go in one loop; remote ones take a round each, whose reply calls this again with the rest of the
// list.
void QueueRunner::ClearFolders(std::uint64_t id, Side from, std::vector<std::wstring> folders) {
    if (folders.empty()) {
        Finish(id);
        return;
    }
    if (from == Side::kLocal) {
        // Only an empty folder goes: one still holding a skipped file or a new one stays.
        for (const std::wstring& folder : folders) {
            if (::rmdir(disk::Native(folder).c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST) {
                NoteRemovalFailure(id, disk::FromErrno(L"Cannot delete", folder, errno).text);
            }
        }
        Finish(id);
        return;
    }
    // Remote folders are looked at first and deleted only when empty, deepest first.
    std::wstring folder = std::move(folders.front());
    folders.erase(folders.begin());
    // Stays set across both the listing and the deletion, so no step starts between them; each way
    // out clears it.
    busy_ = true;
    requests_.Request([&](Record& record, std::uint32_t rid) {
        return BuildPathRequest(record, FxOp::kListDir, rid, folder);
    }, [this, id, from, folder, folders = std::move(folders)](Response reply) mutable {
        std::optional<std::vector<FxEntry>> entries;
        if (RunnerReplyIs(reply, FxOp::kEntries)) entries = UnpackEntries(reply.payload);
        // A folder that cannot be listed or still holds something is left in place, and the next
        // one is tried.
        if (stopped_ || !entries || !entries->empty()) {
            busy_ = false;
            if (!stopped_) ClearFolders(id, from, std::move(folders));
            return;
        }
        requests_.Request([&](Record& record, std::uint32_t rid) {
            return BuildPathRequest(record, FxOp::kDelete, rid, folder);
        }, [this, id, from, folders = std::move(folders)](Response deleted) mutable {
            busy_ = false;
            if (stopped_) return;
            if (!RunnerReplyIs(deleted, FxOp::kOk)) NoteRemovalFailure(id, ReplyError(deleted));
            ClearFolders(id, from, std::move(folders));
        }, clock_());
    }, clock_());
}

void QueueRunner::Finish(std::uint64_t id) {
    {
        vorlyn::MutexLock lock(queue_->mutex);
        Job* job = FindJob(id);
        // A job paused or cancelled while its folders were being cleared keeps that state.
        if (job != nullptr && job->state == JobState::kRunning) {
            job->state = JobState::kDone;
            // Empty unless a move left an original behind, which the job then reports although it
            // counts as done.
            job->status = job->moveNotice;
            job->speed = 0;
            std::uint64_t files = 0;
            for (const QueueStep& step : job->steps) files += step.isFolder ? 0 : 1;
            common::Logger::GetCoreLogger()->info("[FILES] {} {} ({} files, {}).", job->move ? "moved" : "copied",
                                                  ToUtf8(ShownName(job->source)), files,
                                                  ToUtf8(FormatBytes(job->totalBytes)));
        }
    }
    Pump();
}

bool QueueRunner::Running(std::uint64_t id) {
    vorlyn::MutexLock lock(queue_->mutex);
    const Job* job = FindJob(id);
    return job != nullptr && job->state == JobState::kRunning;
}

// False for a paused or cancelled job even while the pipeline still holds its file.
bool QueueRunner::Transferring() { return pipeline_.Active() && Running(pipeline_.Job()); }

// stepBytes is the file's total so far and replaces the old value, while newBytes is added to the
// speed window. The speed changes only once the window is at least a second old: 3,000,000 bytes
// in 1.5 seconds give 2,000,000 per second, and a new window opens.
void QueueRunner::Progress(std::uint64_t id, std::uint64_t stepBytes, std::uint64_t newBytes) {
    const std::int64_t now = clock_();
    vorlyn::MutexLock lock(queue_->mutex);
    Job* job = FindJob(id);
    if (job == nullptr) return;
    job->stepBytes = stepBytes;
    // 0 means that no window is open yet, so the first report starts one.
    if (job->windowStart == 0) job->windowStart = now;
    job->windowBytes += newBytes;
    const std::int64_t elapsed = now - job->windowStart;
    if (elapsed >= kSpeedWindowNanoseconds) {
        job->speed = static_cast<double>(job->windowBytes) * 1e9 / static_cast<double>(elapsed);
        job->windowStart = now;
        job->windowBytes = 0;
    }
}

// An id of 0 means all unfinished jobs. The pipeline is not told, but Transferring turns false for
// its job. A job that was waiting for an answer loses its question; once resumed, it examines the
// target again.
void QueueRunner::Pause(std::uint64_t id) {
    vorlyn::MutexLock lock(queue_->mutex);
    for (Job& job : queue_->jobs) {
        if ((id != 0 && job.id != id) || IsTerminal(job.state)) continue;
        if (job.state == JobState::kScanning) job.rescan = true;
        job.state = JobState::kPaused;
    }
}

void QueueRunner::Resume(std::uint64_t id) {
    {
        vorlyn::MutexLock lock(queue_->mutex);
        for (Job& job : queue_->jobs) {
            if (id != 0 && job.id != id) continue;
            // Jobs in other states are left alone, so resuming all does not reset the progress of
            // one that is running.
            if (job.state == JobState::kPaused || job.state == JobState::kWaitingForConnection) Requeue(job);
        }
    }
    Pump();
}

void QueueRunner::Cancel(std::uint64_t id) {
    {
        vorlyn::MutexLock lock(queue_->mutex);
        for (Job& job : queue_->jobs) {
            if ((id != 0 && job.id != id) || IsTerminal(job.state)) continue;
            job.state = JobState::kCancelled;
            job.status = L"Cancelled";
        }
    }
    // Comes after the states are set, so a failure reported for the cancelled file meets a
    // finished job in Advance and does not mark it failed. The mutex is free by now because such
    // reports take it.
    if (pipeline_.Active() && (id == 0 || pipeline_.Job() == id)) pipeline_.Cancel();
    Pump();
}

void QueueRunner::ResolveConflict(std::uint64_t id, Conflict answer) {
    {
        vorlyn::MutexLock lock(queue_->mutex);
        Job* job = FindJob(id);
        // An answer that arrives after the job was paused or cancelled has no question left to
        // settle.
        if (job == nullptr || job->state != JobState::kAwaitingAnswer) return;
        // An answer for all is kept in the queue and copied to each unfinished job; any other is
        // stored for this job, and CheckTarget reads it when the step runs again.
        if (answer == Conflict::kReplaceAll || answer == Conflict::kSkipAll) {
            queue_->standingAnswer = answer;
            for (Job& other : queue_->jobs) {
                if (!IsTerminal(other.state)) other.answer = answer;
            }
        } else {
            oneShot_[id] = answer;
        }
        job->state = JobState::kRunning;
    }
    Pump();
}

// Ends this runner but keeps its jobs. stopped_ is set first, so replies and reports that arrive
// during closing start nothing new, and the pipeline is closed before the mutex is taken because
// its reports need it. Queued and paused jobs keep their state; other unfinished ones wait for the
// connection. A second call, such as the destructor's, returns at once.
void QueueRunner::Stop() {
    if (stopped_) return;
    stopped_ = true;
    pipeline_.Close();
    vorlyn::MutexLock lock(queue_->mutex);
    for (Job& job : queue_->jobs) {
        if (IsTerminal(job.state) || job.state == JobState::kQueued || job.state == JobState::kPaused) continue;
        if (job.state == JobState::kScanning) job.rescan = true;
        job.state = JobState::kWaitingForConnection;
        job.stepBytes = 0;
        job.status = L"Waiting for the connection";
    }
}

}  // namespace vorlyn::fx
