/*
 * Plays the part of a screen-capture backend from state that a test sets, and logs what its
 * streams are asked to do. Queries answer from one Shared object; stream calls and content queries
 * wrap their callback and pass it to Shared::Complete, which runs it at once or parks it in
 * pending until Release. Samples and stop notices take a shorter path, from the test's call
 * straight to the stream's handlers. Stream objects hold Shared plus an index into its streams, so
 * entries are kept, marked not alive, after the object is gone.
 */
#include "platform/testing/scripted_screen_capture.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace vorlyn::platform {

namespace {

using Completion = std::function<void(std::optional<std::string> error)>;

}  // namespace

// State shared by the backend and its streams. Two kinds of lock are used in a fixed order: a
// stream's delivery mutex first, then mutex. The latter is released before a callback runs, so
// callbacks may call the backend's setters and getters; delivery stays held, and it is not
// recursive, so a handler must not destroy its own stream or trigger another delivery on it.
struct ScriptedScreenCaptureBackend::Shared {
    struct StreamEntry {
        StreamRecord record;
        StreamHandlers handlers;
        // Held while a handler or completion of this stream runs, and by its destruction: once the stream is
        // destroyed nothing of it runs, as the backend contract promises.
        std::shared_ptr<std::mutex> delivery = std::make_shared<std::mutex>();
    };
    struct Held {
        CompletionKind kind;
        std::size_t stream;
        Completion run;
    };

    mutable std::mutex mutex;
    std::optional<X11DisplayList> displays = X11DisplayList{};
    std::optional<std::pair<double, double>> pointer;
    bool allowed = true;
    bool exclusion = true;
    std::vector<ShareableWindow> windows;
    std::optional<std::string> contentError;
    std::optional<std::string> createError;
    std::set<CompletionKind> held;
    std::map<std::uint64_t, Held> pending;  // by id: oldest first
    // Grows with each held completion and is not reused, so map order is the order of holding. The
    // first id is 1, so a default PendingCompletion, with id 0, matches nothing.
    std::uint64_t nextCompletion = 1;
    // Append-only: indexes stay valid, but push_back may move the entries, so references into it
    // hold only while mutex is locked.
    std::vector<StreamEntry> streams;
    std::size_t contentRequests = 0;

    // Runs `run` at once on this thread, or keeps it for Release when its kind is held.
    void Complete(CompletionKind kind, std::size_t stream, Completion run) {
        {
            std::lock_guard lock(mutex);
            if (held.contains(kind)) {
                pending.emplace(nextCompletion++, Held{kind, stream, std::move(run)});
                return;
            }
        }
        run(std::nullopt);
    }

    // A stream completion that does nothing once the stream is destroyed.
    Completion ForLiveStream(std::size_t stream, Completion run) {
        std::shared_ptr<std::mutex> delivery;
        {
            std::lock_guard lock(mutex);
            delivery = streams[stream].delivery;
        }
        // Captures this as a plain pointer because the result may be stored in pending, inside
        // Shared itself; a shared_ptr there would form a cycle and keep Shared alive.
        return [this, stream, delivery, run = std::move(run)](std::optional<std::string> error) {
            std::lock_guard deliveryLock(*delivery);
            {
                std::lock_guard lock(mutex);
                // Checked with delivery already locked: the destructor needs that lock to clear
                // alive, so the stream cannot go away between this test and run.
                if (!streams[stream].record.alive) return;
            }
            run(std::move(error));
        };
    }
};

class ScriptedScreenCaptureBackend::Stream : public CaptureStream {
public:
    Stream(std::shared_ptr<Shared> shared, std::size_t index) : shared_(std::move(shared)), index_(index) {}

    // Waits for a handler or completion of this stream running on another thread, then marks the
    // entry dead and drops the handlers. The delivery pointer is fetched under mutex and mutex is
    // let go before delivery is locked; holding it while waiting would deadlock with a running
    // callback that needs mutex.
    ~Stream() override {
        std::shared_ptr<std::mutex> delivery;
        {
            std::lock_guard lock(shared_->mutex);
            delivery = shared_->streams[index_].delivery;
        }
        std::lock_guard deliveryLock(*delivery);
        std::lock_guard lock(shared_->mutex);
        Shared::StreamEntry& entry = shared_->streams[index_];
        entry.record.alive = false;
        entry.handlers = {};
    }

    void Start(CaptureCompletion done) override {
        Count(&StreamRecord::starts);
        shared_->Complete(CompletionKind::Start, index_, shared_->ForLiveStream(index_, std::move(done)));
    }

    void Stop(CaptureCompletion done) override {
        Count(&StreamRecord::stops);
        shared_->Complete(CompletionKind::Stop, index_, shared_->ForLiveStream(index_, std::move(done)));
    }

    // Logs the request at once but changes the filter in force only when the completion succeeds.
    // If a stream created with filter one gets an update to filter two while FilterUpdate is held,
    // filterRequests holds two and filter is still one; Release without an error makes it two,
    // with an error leaves it at one.
    void UpdateFilter(ContentFilter filter, CaptureCompletion done) override {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->streams[index_].record.filterRequests.push_back(filter);
        }
        // Wrapped as a whole by ForLiveStream, so a destroyed stream's record keeps its last
        // filter. The filter is stored and mutex released before done runs, so done already sees
        // the new value in Streams().
        auto apply = [shared = shared_.get(), index = index_, filter = std::move(filter),
                      done = std::move(done)](std::optional<std::string> error) {
            if (!error) {
                std::lock_guard lock(shared->mutex);
                shared->streams[index].record.filter = filter;
            }
            done(std::move(error));
        };
        shared_->Complete(CompletionKind::FilterUpdate, index_, shared_->ForLiveStream(index_, std::move(apply)));
    }

private:
    void Count(int StreamRecord::*counter) {
        std::lock_guard lock(shared_->mutex);
        ++(shared_->streams[index_].record.*counter);
    }

    std::shared_ptr<Shared> shared_;
    std::size_t index_;
};

ScriptedScreenCaptureBackend::ScriptedScreenCaptureBackend() : shared_(std::make_shared<Shared>()) {}

ScriptedScreenCaptureBackend::~ScriptedScreenCaptureBackend() = default;

void ScriptedScreenCaptureBackend::SetMonitors(std::vector<X11Monitor> monitors) {
    SetDisplayList(MakeDisplayList(std::move(monitors)));
}

void ScriptedScreenCaptureBackend::SetDisplayList(std::optional<X11DisplayList> list) {
    std::lock_guard lock(shared_->mutex);
    shared_->displays = std::move(list);
}

void ScriptedScreenCaptureBackend::SetPointer(std::optional<std::pair<double, double>> location) {
    std::lock_guard lock(shared_->mutex);
    shared_->pointer = location;
}

void ScriptedScreenCaptureBackend::SetCaptureAllowed(bool allowed) {
    std::lock_guard lock(shared_->mutex);
    shared_->allowed = allowed;
}

void ScriptedScreenCaptureBackend::SetSupportsWindowExclusion(bool supported) {
    std::lock_guard lock(shared_->mutex);
    shared_->exclusion = supported;
}

void ScriptedScreenCaptureBackend::SetWindows(std::vector<std::uint32_t> windowIds) {
    std::vector<ShareableWindow> windows;
    for (std::uint32_t id : windowIds) windows.push_back({.windowId = id});
    SetOwnedWindows(std::move(windows));
}

void ScriptedScreenCaptureBackend::SetOwnedWindows(std::vector<ShareableWindow> windows) {
    std::lock_guard lock(shared_->mutex);
    shared_->windows = std::move(windows);
}

void ScriptedScreenCaptureBackend::SetContentError(std::optional<std::string> error) {
    std::lock_guard lock(shared_->mutex);
    shared_->contentError = std::move(error);
}

void ScriptedScreenCaptureBackend::FailNextCreateStream(std::string error) {
    std::lock_guard lock(shared_->mutex);
    shared_->createError = std::move(error);
}

// Affects completions made from now on: clearing a hold does not run those already pending, which
// still need Release.
void ScriptedScreenCaptureBackend::Hold(CompletionKind kind, bool held) {
    std::lock_guard lock(shared_->mutex);
    if (held) {
        shared_->held.insert(kind);
    } else {
        shared_->held.erase(kind);
    }
}

std::vector<ScriptedScreenCaptureBackend::PendingCompletion> ScriptedScreenCaptureBackend::Pending() const {
    std::lock_guard lock(shared_->mutex);
    std::vector<PendingCompletion> result;
    for (const auto& [id, held] : shared_->pending) result.push_back({id, held.kind, held.stream});
    return result;
}

bool ScriptedScreenCaptureBackend::Release(std::uint64_t id, std::optional<std::string> error) {
    Completion run;
    {
        std::lock_guard lock(shared_->mutex);
        auto it = shared_->pending.find(id);
        if (it == shared_->pending.end()) return false;
        run = std::move(it->second.run);
        shared_->pending.erase(it);
    }
    run(std::move(error));
    return true;
}

std::size_t ScriptedScreenCaptureBackend::ReleaseAll(CompletionKind kind, std::optional<std::string> error) {
    std::size_t released = 0;
    // Pending returns a snapshot, so completions that callbacks add while this loop runs stay
    // held. With ids 1 and 3 of this kind pending and 3 released by the callback of 1, Release(3)
    // returns false and the result is 1.
    for (const PendingCompletion& completion : Pending()) {
        if (completion.kind == kind && Release(completion.id, error)) ++released;
    }
    return released;
}

// Looks up the delivery lock under mutex, then locks delivery and takes mutex again to test that
// the stream is still alive, since it may have been destroyed in between. Whether the stream was
// started is not checked.
bool ScriptedScreenCaptureBackend::PushSample(std::size_t stream, CaptureSample sample) {
    std::shared_ptr<std::mutex> delivery;
    {
        std::lock_guard lock(shared_->mutex);
        if (stream >= shared_->streams.size()) return false;
        delivery = shared_->streams[stream].delivery;
    }
    std::lock_guard deliveryLock(*delivery);
    std::function<void(CaptureSample)> handler;
    {
        std::lock_guard lock(shared_->mutex);
        const Shared::StreamEntry& entry = shared_->streams[stream];
        if (!entry.record.alive || !entry.handlers.sample) return false;
        handler = entry.handlers.sample;
    }
    handler(std::move(sample));
    return true;
}

// Follows the same locking steps as PushSample. It changes nothing in the record: the stream stays
// alive, and listed by LiveStreams, until its object is destroyed, and stops counts only calls to
// Stop.
bool ScriptedScreenCaptureBackend::FireStopped(std::size_t stream, std::string error) {
    std::shared_ptr<std::mutex> delivery;
    {
        std::lock_guard lock(shared_->mutex);
        if (stream >= shared_->streams.size()) return false;
        delivery = shared_->streams[stream].delivery;
    }
    std::lock_guard deliveryLock(*delivery);
    std::function<void(std::string)> handler;
    {
        std::lock_guard lock(shared_->mutex);
        const Shared::StreamEntry& entry = shared_->streams[stream];
        if (!entry.record.alive || !entry.handlers.stopped) return false;
        handler = entry.handlers.stopped;
    }
    handler(std::move(error));
    return true;
}

std::vector<ScriptedScreenCaptureBackend::StreamRecord> ScriptedScreenCaptureBackend::Streams() const {
    std::lock_guard lock(shared_->mutex);
    std::vector<StreamRecord> records;
    records.reserve(shared_->streams.size());
    for (const Shared::StreamEntry& entry : shared_->streams) records.push_back(entry.record);
    return records;
}

std::vector<std::size_t> ScriptedScreenCaptureBackend::LiveStreams() const {
    std::lock_guard lock(shared_->mutex);
    std::vector<std::size_t> live;
    for (std::size_t i = 0; i < shared_->streams.size(); ++i) {
        if (shared_->streams[i].record.alive) live.push_back(i);
    }
    return live;
}

std::size_t ScriptedScreenCaptureBackend::ContentRequests() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->contentRequests;
}

bool ScriptedScreenCaptureBackend::CaptureAllowed() {
    std::lock_guard lock(shared_->mutex);
    return shared_->allowed;
}

std::optional<X11DisplayList> ScriptedScreenCaptureBackend::ListDisplays() {
    std::lock_guard lock(shared_->mutex);
    return shared_->displays;
}

std::optional<std::pair<double, double>> ScriptedScreenCaptureBackend::PointerLocation() {
    std::lock_guard lock(shared_->mutex);
    return shared_->pointer;
}

bool ScriptedScreenCaptureBackend::SupportsWindowExclusion() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->exclusion;
}

// Fixes the answer, content or scripted error, at the time of the query; later setter calls do not
// alter a held reply. An unreadable display list yields content with no displays, not a failure.
void ScriptedScreenCaptureBackend::GetShareableContent(
    std::function<void(std::optional<ShareableContent> content, std::string error)> done) {
    std::optional<ShareableContent> content;
    std::optional<std::string> failure;
    {
        std::lock_guard lock(shared_->mutex);
        ++shared_->contentRequests;
        failure = shared_->contentError;
        if (!failure) {
            content.emplace();
            if (shared_->displays) {
                for (const X11Monitor& monitor : shared_->displays->monitors) {
                    content->displays.push_back({monitor.id, monitor.width, monitor.height});
                }
            }
            content->windows = shared_->windows;
        }
    }
    // The content is taken at the query; a released error replaces it.
    shared_->Complete(CompletionKind::Content, 0,
                      [content = std::move(content), failure = std::move(failure),
                       done = std::move(done)](std::optional<std::string> error) {
                          if (error) {
                              done(std::nullopt, *error);
                          } else if (failure) {
                              done(std::nullopt, *failure);
                          } else {
                              done(content, {});
                          }
                      });
}

std::unique_ptr<CaptureStream> ScriptedScreenCaptureBackend::CreateStream(const ContentFilter& filter,
                                                                          const StreamConfiguration& configuration,
                                                                          StreamHandlers handlers,
                                                                          std::string& error) {
    std::lock_guard lock(shared_->mutex);
    // One-shot: the error is cleared once used, and the failed call adds no entry, so later stream
    // indexes have no gap.
    if (shared_->createError) {
        error = std::move(*shared_->createError);
        shared_->createError.reset();
        return nullptr;
    }
    Shared::StreamEntry entry;
    entry.record.filter = filter;
    entry.record.configuration = configuration;
    entry.handlers = std::move(handlers);
    shared_->streams.push_back(std::move(entry));
    return std::make_unique<Stream>(shared_, shared_->streams.size() - 1);
}

// Splits bgra from its top byte down, so the bytes in memory do not depend on the machine's byte
// order: 0x102030FF is written as 10, 20, 30, FF. When MakePixelBuffer gives no buffer, the sample
// is returned without one, still marked Complete.
CaptureSample MakeSolidSample(std::uint32_t width, std::uint32_t height, std::uint32_t bgra,
                              std::optional<std::vector<PixelRect>> dirtyRects) {
    CaptureSample sample{FrameStatus::Complete, MakePixelBuffer(width, height), std::move(dirtyRects)};
    if (sample.buffer) {
        const std::uint8_t pixel[4] = {static_cast<std::uint8_t>(bgra >> 24), static_cast<std::uint8_t>(bgra >> 16),
                                       static_cast<std::uint8_t>(bgra >> 8), static_cast<std::uint8_t>(bgra)};
        for (std::uint32_t y = 0; y < height; ++y) {
            std::uint8_t* row = sample.buffer->Row(y);
            for (std::uint32_t x = 0; x < width; ++x) std::copy(pixel, pixel + 4, row + std::size_t{x} * 4);
        }
    }
    return sample;
}

}  // namespace vorlyn::platform
