/*
 * Runs the client side of file transfer on one worker thread, which alone uses the request table
 * and the queue runner. Public calls put a task in tasks_, and so does OnMessage for each reply;
 * Run takes them in order, then expires late requests and updates the picture's pause. Results go
 * back through Post to the poster set with SetUi. mutex_ guards the task list and the stop state,
 * uiMutex_ the three UI hooks. Stop must come last, as tasks given after it are dropped.
 */
#include "filexfer/file_xfer_client.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "filexfer/fx_disk_entries.h"
#include "filexfer/fx_disk_ops.h"
#include "filexfer/fx_disk_volumes.h"
#include "filexfer/fx_error_payload.h"
#include "filexfer/queue_runner.h"
#include "platform/clock.h"

namespace vorlyn::fx {

namespace {

bool ClientReplyIs(const Response& reply, FxOp op) { return reply.header.op == static_cast<std::uint16_t>(op); }

std::wstring ErrorText(const Response& reply) { return UnpackError(reply.payload).text; }

}  // namespace

FileXferClient::FileXferClient(std::string target, Send send, Clock clock, bool resumeInherited)
    : name_(std::move(target)),
      clock_(clock ? std::move(clock) : Clock(&platform::SteadyNanoseconds)),
      requests_(std::move(send)),
      queue_(TransferQueue::ForTarget(name_)),
      runner_(std::make_unique<QueueRunner>(queue_, requests_, clock_, resumeInherited)),
      worker_([this] { Run(); }) {
    runner_->SetAsk([this](std::uint64_t job, std::wstring target, bool targetIsRemote) {
        ConflictPrompt prompt;
        {
            // The prompt is copied in a scope of its own because Post below locks uiMutex_ itself.
            vorlyn::MutexLock lock(uiMutex_);
            prompt = prompt_;
        }
        if (!prompt) return;
        Post([prompt = std::move(prompt), job, target = std::move(target), targetIsRemote] {
            prompt(job, target, targetIsRemote);
        });
    });
    // Queued after SetAsk, so the runner can already ask about conflicts when it first looks for
    // work.
    RunOnWorker([this] { runner_->Pump(); });
}

FileXferClient::~FileXferClient() { Stop(); }

void FileXferClient::SetUi(Poster poster, ConflictPrompt prompt, PauseStream pauseStream) {
    vorlyn::MutexLock lock(uiMutex_);
    poster_ = std::move(poster);
    prompt_ = std::move(prompt);
    pauseStream_ = std::move(pauseStream);
}

std::int64_t FileXferClient::Now() const { return clock_(); }

void FileXferClient::Run() {
    vorlyn::MutexLock lock(mutex_);
    for (;;) {
        if (tasks_.empty()) {
            // Stopping is looked at just when the list is empty, so the closing task that Stop
            // queued still runs.
            if (stopping_) break;
            const std::optional<std::int64_t> deadline = requests_.NextDeadline();
            if (deadline) {
                // With a deadline at 65 s and the clock at 62 s this waits up to 3 s. An overdue
                // deadline gives 0, not a negative wait, and Expire fails the request in the same
                // pass.
                wake_.wait_for(lock.native(), std::chrono::nanoseconds(std::max<std::int64_t>(*deadline - Now(), 0)));
            } else {
                wake_.wait(lock.native());
            }
        }
        // There may be no task after a timeout or a spurious wake-up; the rest of the pass runs
        // all the same. The lock is dropped meanwhile, as tasks may lock mutex_ themselves.
        std::optional<Task> task;
        if (!tasks_.empty()) {
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        lock.unlock();
        if (task && *task) (*task)();
        lock.lock();
        const bool flooded = std::exchange(flooded_, false);
        lock.unlock();
        // Replies were dropped, so requests may never complete: everything waiting fails.
        if (flooded) requests_.FailAll(L"The remote PC sent more data than was asked for.");
        requests_.Expire(Now());
        UpdateStreamPause();
        lock.lock();
    }
    finished_ = true;
}

void FileXferClient::RunOnWorker(Task task) {
    {
        vorlyn::MutexLock lock(mutex_);
        // A task that comes too late is dropped without a word, so its callback is not called.
        if (stopping_) return;
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void FileXferClient::Post(Task task) {
    vorlyn::MutexLock lock(uiMutex_);
    // The poster runs with uiMutex_ held, so it should queue the task as the main queue does.
    // Running it on the spot would lock the mutex twice if the task called SetUi or Stop.
    if (poster_) poster_(std::move(task));
}

void FileXferClient::OnMessage(const FxHeader& header, std::vector<std::uint8_t> payload) {
    if (payload.size() > kMaxFxPayloadBytes) return;
    const std::size_t bytes = payload.size();
    {
        vorlyn::MutexLock lock(mutex_);
        if (stopping_) return;
        // The total covers replies that are queued but not yet taken by the worker. One that would
        // pass the limit is dropped and only the flag is set; the worker then fails everything
        // that waits, since a lost reply could leave a hole in a listing or a file.
        if (queuedReplyBytes_ + bytes > kMaxQueuedReplyBytes) {
            flooded_ = true;
        } else {
            queuedReplyBytes_ += bytes;
            tasks_.push_back([this, reply = Response{header, std::move(payload)}]() mutable {
                {
                    vorlyn::MutexLock lock(mutex_);
                    // The bytes are given back before the reply is handled, and the lock is
                    // released before Dispatch, whose handlers may queue new tasks.
                    queuedReplyBytes_ -= reply.payload.size();
                }
                requests_.Dispatch(std::move(reply), Now());
            });
        }
    }
    wake_.notify_one();
}

void FileXferClient::Stop() {
    {
        vorlyn::MutexLock lock(mutex_);
        if (stopping_) return;
        // The step's file closes with its part file kept and the jobs wait for the next connection before the
        // requests fail, so that the failures change nothing in the queue.
        tasks_.push_back([this] {
            runner_->Stop();
            requests_.FailAll(L"Connection closed.");
        });
        // Set under the same lock that queued the closing task, so nothing can be queued behind
        // it. A second call to Stop returns at once, without waiting for the worker.
        stopping_ = true;
    }
    wake_.notify_one();
    // A thread cannot join itself, so a Stop that runs on the worker skips the wait.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
    vorlyn::MutexLock lock(uiMutex_);
    // Cleared after the join because the worker's last passes may still call the hooks, for
    // example to let the picture run again.
    poster_ = nullptr;
    prompt_ = nullptr;
    pauseStream_ = nullptr;
}

bool FileXferClient::Stopped() const {
    vorlyn::MutexLock lock(mutex_);
    return stopping_;
}

void FileXferClient::RemoteList(const std::wstring& path, ListDone done) {
    // The handler keeps its own copy of the path because it runs when the reply comes. The
    // builders below may take it by reference, as they run before Request returns.
    auto handler = [path, done = std::move(done)](Response reply) {
        Listing listing;
        listing.path = path;
        if (!ClientReplyIs(reply, FxOp::kEntries)) {
            listing.error = ErrorText(reply);
        } else if (auto entries = UnpackEntries(reply.payload)) {
            listing.ok = true;
            listing.entries = std::move(*entries);
        } else {
            listing.error = L"Malformed listing from the remote PC.";
        }
        done(std::move(listing));
    };
    // An empty path stands for the top level, just as in LocalList, and has its own request
    // without a path.
    if (path.empty()) {
        requests_.Request([](Record& record, std::uint32_t id) -> Built {
            BuildListRoots(record, id);
            return {};
        }, std::move(handler), Now());
        return;
    }
    requests_.Request([&path](Record& record, std::uint32_t id) {
        return BuildPathRequest(record, FxOp::kListDir, id, path);
    }, std::move(handler), Now());
}

void FileXferClient::RemoteSimple(FxOp op, const std::wstring& path, Done done) {
    requests_.Request([op, &path](Record& record, std::uint32_t id) { return BuildPathRequest(record, op, id, path); },
                      [done = std::move(done)](Response reply) {
                          if (ClientReplyIs(reply, FxOp::kOk)) {
                              done(true, {});
                          } else {
                              done(false, ErrorText(reply));
                          }
                      },
                      Now());
}

void FileXferClient::List(Side side, std::wstring path, ListDone done) {
    RunOnWorker([this, side, path = std::move(path), done = std::move(done)]() mutable {
        // Wrapped once here, so a remote reply and a local listing reach the caller the same way.
        // The local disk is also read on the worker, which keeps a slow volume from holding up the
        // calling thread.
        auto post = [this, done = std::move(done)](Listing listing) mutable {
            Post([done = std::move(done), listing = std::move(listing)]() mutable { done(std::move(listing)); });
        };
        if (side == Side::kRemote) {
            RemoteList(path, std::move(post));
        } else {
            post(LocalList(path));
        }
    });
}

void FileXferClient::Stat(std::wstring path, StatDone done) {
    RunOnWorker([this, path = std::move(path), done = std::move(done)]() mutable {
        requests_.Request([&path](Record& record, std::uint32_t id) {
            return BuildPathRequest(record, FxOp::kStat, id, path);
        }, [this, done = std::move(done)](Response reply) mutable {
            std::optional<std::vector<FxEntry>> entries;
            if (ClientReplyIs(reply, FxOp::kEntries)) entries = UnpackEntries(reply.payload);
            // An error reply, a malformed one and an empty list all count as not found. The caller
            // gets a default entry and no error text.
            const bool found = entries && !entries->empty();
            FxEntry entry = found ? std::move(entries->front()) : FxEntry{};
            Post([done = std::move(done), found, entry = std::move(entry)]() mutable { done(found, std::move(entry)); });
        }, Now());
    });
}

void FileXferClient::MakeDir(Side side, std::wstring path, Done done) {
    RunOnWorker([this, side, path = std::move(path), done = std::move(done)]() mutable {
        if (side == Side::kRemote) {
            RemoteSimple(FxOp::kMakeDir, path, Posting(std::move(done)));
            return;
        }
        const auto made = disk::MakeDir(path);
        Posting(std::move(done))(made.has_value(), made ? std::wstring() : made.error().text);
    });
}

void FileXferClient::Rename(Side side, std::wstring from, std::wstring to, Done done) {
    RunOnWorker([this, side, from = std::move(from), to = std::move(to), done = std::move(done)]() mutable {
        if (side == Side::kLocal) {
            // Both sides pass false for replace, unlike a transfer's final rename, which may be
            // allowed to overwrite its target.
            const auto moved = disk::Rename(from, to, false);
            Posting(std::move(done))(moved.has_value(), moved ? std::wstring() : moved.error().text);
            return;
        }
        requests_.Request([&](Record& record, std::uint32_t id) { return BuildRename(record, id, from, to, false); },
                          [done = Posting(std::move(done))](Response reply) {
                              if (ClientReplyIs(reply, FxOp::kOk)) {
                                  done(true, {});
                              } else {
                                  done(false, ErrorText(reply));
                              }
                          },
                          Now());
    });
}

void FileXferClient::Delete(Side side, std::vector<std::wstring> paths, Done done) {
    RunOnWorker([this, side, paths = std::move(paths), done = std::move(done)]() mutable {
        if (side == Side::kRemote) {
            // The two sides differ when the second of three items fails: here the third is still
            // asked for, while the local loop below leaves it alone.
            RemoteDelete(paths, Posting(std::move(done)));
            return;
        }
        // In order; the first failure stops, so later items stay untouched.
        for (const std::wstring& path : paths) {
            if (const auto trashed = disk::Trash(path); !trashed) {
                Posting(std::move(done))(false, trashed.error().text);
                return;
            }
        }
        Posting(std::move(done))(true, {});
    });
}

void FileXferClient::RemoteDelete(const std::vector<std::wstring>& paths, Done done) {
    // With no items there would be no answer to count down, and `done` would never be called.
    if (paths.empty()) {
        done(true, {});
        return;
    }
    // Every item is asked for at once; the first failure's text is kept and told once all have answered.
    struct Tally {
        std::size_t outstanding;
        std::wstring error;
        Done done;
    };
    // The full count is set before the first request, because one that cannot be sent is answered
    // inside the loop. Counting up while sending would then reach zero early and call `done` too
    // soon. No lock is needed, as the replies are handled on the worker.
    auto tally = std::make_shared<Tally>(Tally{paths.size(), {}, std::move(done)});
    for (const std::wstring& path : paths) {
        RemoteSimple(FxOp::kDelete, path, [tally](bool ok, std::wstring error) {
            // An empty text means success in the final check, so a failure without a text is given
            // one.
            if (!ok && tally->error.empty()) tally->error = error.empty() ? L"Cannot delete." : std::move(error);
            if (--tally->outstanding == 0) tally->done(tally->error.empty(), tally->error);
        });
    }
}

Listing FileXferClient::LocalList(const std::wstring& path) {
    Listing listing;
    listing.path = path;
    if (!path.empty()) {
        auto entries = disk::List(path);
        listing.ok = entries.has_value();
        if (entries) {
            listing.entries = std::move(*entries);
        } else {
            listing.error = entries.error().text;
        }
        return listing;
    }
    // The roots: the known folders, then every volume by its mount path.
    listing.ok = true;
    listing.entries = disk::KnownFolders();
    for (const disk::Volume& volume : disk::Volumes()) {
        FxEntry drive;
        drive.kind = EntryKind::kDrive;
        // A volume's name is its whole mount path, not a leaf name, and its label is carried
        // separately.
        drive.name = volume.path;
        drive.label = volume.label;
        drive.size = volume.totalBytes;
        drive.freeBytes = volume.availableBytes;
        listing.entries.push_back(std::move(drive));
    }
    return listing;
}

std::vector<std::uint64_t> FileXferClient::Enqueue(Side from, const std::vector<Source>& sources,
                                                   const std::wstring& destFolder, bool move) {
    // The queue is changed on the calling thread, so the ids can be returned at once; only the
    // start of the work is left to the worker.
    std::vector<std::uint64_t> ids = queue_->Enqueue(from, sources, destFolder, move);
    RunOnWorker([this] { runner_->Pump(); });
    return ids;
}

void FileXferClient::Pause(std::uint64_t id) {
    RunOnWorker([this, id] { runner_->Pause(id); });
}

void FileXferClient::Resume(std::uint64_t id) {
    RunOnWorker([this, id] { runner_->Resume(id); });
}

void FileXferClient::Cancel(std::uint64_t id) {
    RunOnWorker([this, id] { runner_->Cancel(id); });
}

void FileXferClient::ResolveConflict(std::uint64_t id, Conflict answer) {
    RunOnWorker([this, id, answer] { runner_->ResolveConflict(id, answer); });
}

void FileXferClient::SetPauseScreen(bool pause) {
    // Stored before the task is queued, so the worker reads the new value when it gets there.
    pauseScreen_.store(pause);
    RunOnWorker([this] { UpdateStreamPause(); });
}

void FileXferClient::ClearFinished() { queue_->ClearFinished(); }

std::vector<JobView> FileXferClient::Snapshot() const { return queue_->Snapshot(); }

bool FileXferClient::AnyActive() const { return queue_->AnyActive(); }

void FileXferClient::UpdateStreamPause() {
    const bool paused = pauseScreen_.load() && runner_->Transferring();
    // The hook is called on a change only. Run comes here after every task, so without this test
    // each chunk would send another pause.
    if (paused == streamPaused_) return;
    streamPaused_ = paused;
    PauseStream pauseStream;
    {
        vorlyn::MutexLock lock(uiMutex_);
        // Copied so that the hook runs without uiMutex_ held and may itself call into the client.
        pauseStream = pauseStream_;
    }
    if (pauseStream) pauseStream(paused);
}

FileXferClient::Done FileXferClient::Posting(Done done) {
    // Wraps `done` so that it can be called on the worker but runs wherever the poster takes it.
    // After Stop has cleared the poster, the result is dropped.
    return [this, done = std::move(done)](bool ok, std::wstring error) {
        Post([done, ok, error = std::move(error)]() mutable { done(ok, std::move(error)); });
    };
}

}  // namespace vorlyn::fx
