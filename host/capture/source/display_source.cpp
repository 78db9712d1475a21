/*
 * Captures the selected displays and delivers their frames, one display as it comes and several
 * composed onto one canvas. On a serial queue, Tick runs Poll, which compares displays and
 * requests with the last plan and, on a change, publishes a new plan, retires the old streams and
 * asks for shareable content; Open then creates and starts one stream per placement. Samples land
 * in `slots`, and Emit passes them to the callback. Asynchronous answers carry the generation they
 * were issued for and are dropped once it has passed. Failures mark the state dirty, so the next
 * poll plans again.
 */
#include "host/capture/source/display_source.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "foundation/logger.h"
#include "host/capture/source/capture_filter.h"
#include "host/capture/source/display_plan.h"
#include "host/capture/source/display_snapshot.h"
#include "host/capture/source/x11_display_entries.h"
#include "platform/main_queue.h"
#include "platform/serial_queue.h"

namespace vorlyn::macdisplay {

namespace {

constexpr const char* kQueueName = "com.vorlyn.display-source";
constexpr uint64_t kMinCompositeIntervalUs = 33'333;    // composites at most 30 a second
// About 60 frames a second; the composite interval below matches the rate at which Emit lets
// composites through.
constexpr uint32_t kSingleDisplayFrameIntervalUs = 16'667;
constexpr uint32_t kCompositeFrameIntervalUs = 33'333;
constexpr uint32_t kStreamQueueDepth = 5;

// With a single placement the canvas and that display's buffer have the same size, so this
// rectangle also covers the whole buffer.
platform::PixelRect WholeCanvas(const Plan& plan) {
    return {0, 0, static_cast<int32_t>(plan.width), static_cast<int32_t>(plan.height)};
}

// The part of `rect` inside a width x height buffer; empty when nothing is.
std::optional<platform::PixelRect> ClipToBuffer(const platform::PixelRect& rect, uint32_t width, uint32_t height) {
    // Works in 64 bits so that x + width cannot overflow. A rectangle at x = -10 of width 30 keeps
    // its 20 columns from 0 on; one without area yields nothing.
    const int64_t left = std::max<int64_t>(rect.x, 0);
    const int64_t top = std::max<int64_t>(rect.y, 0);
    const int64_t right = std::min<int64_t>(int64_t{rect.x} + rect.width, width);
    const int64_t bottom = std::min<int64_t>(int64_t{rect.y} + rect.height, height);
    if (right <= left || bottom <= top) return std::nullopt;
    return platform::PixelRect{static_cast<int32_t>(left), static_cast<int32_t>(top),
                               static_cast<int32_t>(right - left), static_cast<int32_t>(bottom - top)};
}

// Hands a composed canvas out as a pixel buffer without copying its pixels.
platform::PixelBufferRef AdoptImage(BgraImage image) {
    struct Owned {
        platform::PixelBuffer buffer;
        std::vector<uint8_t> pixels;
    };
    auto owned = std::make_shared<Owned>();
    owned->pixels = std::move(image.pixels);
    owned->buffer = {image.width, image.height, std::size_t{image.width} * 4, owned->pixels.data()};
    // The aliasing constructor points at the buffer but shares ownership of the whole Owned, so
    // the pixels live as long as any reference to the buffer does.
    return platform::PixelBufferRef(owned, &owned->buffer);
}

}  // namespace

// The working state behind Source. It is held by shared_ptr so that timers, stream handlers and
// backend answers can keep weak references and fall silent once the source is gone.
struct Source::State : std::enable_shared_from_this<State> {
    State(FrameCallback frameCallback, std::shared_ptr<platform::ScreenCaptureBackend> captureBackend,
          SourceOptions sourceOptions)
        : backend(std::move(captureBackend)),
          options(std::move(sourceOptions)),
          callback(std::make_shared<const FrameCallback>(std::move(frameCallback))) {
        if (!options.clockUs) options.clockUs = PresentationTimeUs;
    }

    // Runs `work` on the source queue while the state lives. Callable from any thread.
    static void OnQueue(const std::weak_ptr<State>& weak, std::function<void(State&)> work) {
        if (auto state = weak.lock()) {
            // The block captures only the weak reference: a strong one would let work waiting in
            // the queue keep alive the state that owns the queue.
            state->queue.Post([weak, work = std::move(work)] {
                if (auto alive = weak.lock()) work(*alive);
            });
        }
    }

    // Everything below runs on the queue.

    bool StillFor(uint64_t issuedFor) const { return !stopped && generation == issuedFor; }

    uint64_t TicksPerPoll() const {
        // A poll interval of ten ticks gives 10. One shorter than a tick gives 0, which is raised
        // to 1 because Tick divides by the result.
        return std::max<uint64_t>(1, static_cast<uint64_t>(kDisplayPollInterval / options.tickInterval));
    }
    // True when ticks come at least as often as composites may go out; the Emit in each Tick then
    // sends a held-back composite and no extra retry is needed.
    bool TicksTimeComposites() const {
        return options.tickInterval <= std::chrono::microseconds(kMinCompositeIntervalUs);
    }

    // Leaves the streams alone; the next Poll sees `dirty`, plans again and retires them. Until
    // then the snapshot is not ready, and frames still carrying the old generation cannot make it
    // so.
    void Fail() {
        Invalidate();
        dirty = true;
    }

    void StartCapture() {
        if (!stopped) return;
        stopped = false;
        // Must come before Poll: the new revision is what makes the first poll plan for the main
        // display.
        RequestMainDisplay();
        ticks = 0;
        if (options.automaticTimer) {
            timer = queue.StartTimer(options.tickInterval, [weak = weak_from_this()] {
                if (auto state = weak.lock()) state->Tick();
            });
        }
        Poll();
    }

    void StopCapture() {
        if (stopped) return;
        stopped = true;
        // Together with `stopped` this turns away whatever is still queued or under way for the
        // old streams.
        ++generation;
        callback.reset();
        Invalidate();
        if (timer) {
            queue.CancelTimer(*timer);
            timer.reset();
        }
        Retire();
    }

    void Tick() {
        // Tick 0 polls too, and polling comes before emitting, so a frame of a plan that has just
        // been replaced is not sent.
        if (ticks % TicksPerPoll() == 0) Poll();
        Emit();
        ++ticks;
    }

    void Poll() {
        if (stopped) return;
        if (!backend->CaptureAllowed()) {
            // True only at the first refused poll: afterwards there are no streams and `dirty` is
            // set, so later polls do not raise the snapshot generation again. `dirty` also forces
            // a re-plan once capture is allowed.
            if (!streams.empty() || !dirty) {
                Retire();
                Fail();
            }
            return;
        }

        // A list that cannot be read says nothing about the displays: keep capturing what runs and look again at
        // the next poll. Taking it for "no displays" would drop the selection for good.
        const auto list = backend->ListDisplays();
        if (!list) return;
        const X11DisplayEntries entries = ToDisplayEntries(*list);
        std::vector<Display> current = ActiveDisplays(entries.entries, entries.mainDisplay);
        const SelectionRequest request = PendingRequest();
        // Several requests between two polls collapse into the last one, since only the newest
        // value and its revision are read.
        const bool newRequest = request.revision != actedRevision;
        if (!dirty && !newRequest && current == displays) return;

        actedRevision = request.revision;
        // Cleared before the work starts, so that a failure further on, even one reported much
        // later, can set it again for the next poll.
        dirty = false;
        displays = std::move(current);
        Replan replan = PlanSelection(displays, selection, newRequest, request.requested, NativeCaptureDetailEnabled());
        selection = replan.selection;
        plan = std::move(replan.plan);
        // From here on samples of the old streams fail StillFor, even those already waiting in the
        // queue.
        generation = Publish(plan, selection, static_cast<uint32_t>(displays.size()));
        Retire();
        common::Logger::GetCoreLogger()->info("[MONITORS] selection={} count={} canvas={}x{} generation={} reason={}",
                                              selection.index, displays.size(), plan.width, plan.height, generation,
                                              static_cast<unsigned>(selection.reason));
        if (plan.placements.empty()) return;

        backend->GetShareableContent(
            [weak = weak_from_this(), issuedFor = generation](std::optional<platform::ShareableContent> content,
                                                              std::string error) {
                // The answer may arrive on another thread, so it is moved to the queue before any
                // state is touched.
                OnQueue(weak, [issuedFor, content = std::move(content), error = std::move(error)](State& state) {
                    if (!state.StillFor(issuedFor)) return;
                    if (content && error.empty()) {
                        state.Open(*content, issuedFor);
                    } else {
                        common::Logger::GetCoreLogger()->warn("[MONITORS] Cannot enumerate approved displays");
                        state.dirty = true;
                    }
                });
            });
    }

    // Creates all streams first and starts them only when every one exists, so a failure at any
    // placement leaves none running. Each failure retires what was created and sets `dirty` for
    // another try at the next poll. The caller has checked StillFor, so `plan` is the one the
    // content was requested for.
    void Open(const platform::ShareableContent& content, uint64_t issuedFor) {
        slots.assign(plan.placements.size(), nullptr);
        const bool exclusionSupported = backend->SupportsWindowExclusion();
        const uint32_t frameInterval =
            plan.placements.size() == 1 ? kSingleDisplayFrameIntervalUs : kCompositeFrameIntervalUs;
        for (std::size_t index = 0; index < plan.placements.size(); ++index) {
            const Placement& placement = plan.placements[index];
            const bool listed = std::ranges::any_of(content.displays, [&](const platform::ShareableDisplay& d) {
                return d.displayId == placement.display;
            });
            std::optional<platform::ContentFilter> filter;
            if (listed) filter = MakeCaptureFilter(placement.display, content, exclusionSupported);
            // Empty when the content does not list the display, or when MakeCaptureFilter refuses
            // because a camera window would stay in the picture.
            if (!filter) {
                Retire();
                dirty = true;
                return;
            }
            const platform::StreamConfiguration configuration{placement.width, placement.height, frameInterval,
                                                              kStreamQueueDepth};
            std::string error;
            auto stream = backend->CreateStream(*filter, configuration, Handlers(issuedFor, index), error);
            if (!stream) {
                Retire();
                dirty = true;
                return;
            }
            // Both vectors grow together; UpdateFilters relies on the same position meaning the
            // same stream.
            streams.push_back(std::move(stream));
            streamDisplays.push_back(placement.display);
        }
        for (const auto& stream : streams) {
            // Only a failed start matters here; success shows itself through the first sample.
            stream->Start([weak = weak_from_this(), issuedFor](std::optional<std::string> error) {
                if (!error) return;
                OnQueue(weak, [issuedFor](State& state) {
                    if (state.StillFor(issuedFor)) state.Fail();
                });
            });
        }
    }

    // Binds a stream to its generation and to its placement index, which is how a sample finds its
    // slot.
    platform::StreamHandlers Handlers(uint64_t issuedFor, std::size_t index) {
        platform::StreamHandlers handlers;
        handlers.sample = [weak = weak_from_this(), issuedFor, index](platform::CaptureSample sample) {
            OnQueue(weak, [issuedFor, index, sample = std::move(sample)](State& state) {
                if (state.StillFor(issuedFor)) state.Sample(index, sample);
            });
        };
        handlers.stopped = [weak = weak_from_this(), issuedFor](std::string error) {
            common::Logger::GetCoreLogger()->warn("[MONITORS] Capture stopped: {}", error);
            OnQueue(weak, [issuedFor](State& state) {
                if (state.StillFor(issuedFor)) state.Fail();
            });
        };
        return handlers;
    }

    void Sample(std::size_t index, const platform::CaptureSample& sample) {
        // Any other status leaves the previous frame in the slot.
        if (sample.status != platform::FrameStatus::Complete) return;
        const platform::PixelBufferRef& buffer = sample.buffer;
        if (!buffer || buffer->data == nullptr || index >= slots.size()) return;
        // Frames of an old size arrive while a mode change is under way; the re-plan follows.
        const Placement& placement = plan.placements[index];
        if (buffer->width != placement.width || buffer->height != placement.height ||
            buffer->bytesPerRow < std::size_t{buffer->width} * 4) {
            return;
        }
        // Replaced, not accumulated: with one display each accepted sample is emitted at once
        // together with its own rectangles, and a composite reports the whole canvas instead of
        // these.
        dirtyRects.clear();
        if (!sample.dirtyRects) {
            dirtyRects.push_back(WholeCanvas(plan));
        } else {
            for (const platform::PixelRect& rect : *sample.dirtyRects) {
                if (auto clipped = ClipToBuffer(rect, buffer->width, buffer->height)) dirtyRects.push_back(*clipped);
            }
        }
        // Holding the reference keeps the frame available for later composites and for
        // RequestFrame, even when its display sends nothing new.
        slots[index] = buffer;
        pending = true;
        Emit();
    }

    // Sends the newest frames again as fully changed. If a display has not delivered yet,
    // `pending` stays set and the frame goes out when the slots are full.
    void RequestFrame() {
        if (stopped) return;
        dirtyRects.assign(1, WholeCanvas(plan));
        pending = true;
        Emit();
    }

    void Emit() {
        if (stopped || !pending || !callback || slots.empty()) return;
        // A composite waits until every display has delivered once, so no canvas goes out with a
        // display still black.
        if (std::ranges::any_of(slots, [](const platform::PixelBufferRef& slot) { return !slot; })) return;
        const uint64_t now = options.clockUs();
        // Only composites are throttled. With the last one at 100,000 us and now at 110,000 us,
        // the next is due at 133,333 us, so the retry is set 23,333 us ahead.
        if (slots.size() > 1 && now < lastEmissionUs + kMinCompositeIntervalUs) {
            if (!TicksTimeComposites()) EmitLater(lastEmissionUs + kMinCompositeIntervalUs - now);
            return;
        }

        // A callback that stops the source must not destroy itself while it runs.
        const std::shared_ptr<const FrameCallback> deliver = callback;
        if (slots.size() == 1) {
            (*deliver)(slots.front(), generation, now, dirtyRects);
        } else {
            std::vector<BgraView> views;
            views.reserve(slots.size());
            for (const platform::PixelBufferRef& slot : slots) {
                views.push_back({slot->data, slot->width, slot->height, slot->bytesPerRow});
            }
            std::optional<BgraImage> canvas = Compose(plan, views);
            // `pending` stays set here, so a later Emit tries again.
            if (!canvas) return;
            const std::vector<platform::PixelRect> whole{WholeCanvas(plan)};
            (*deliver)(AdoptImage(std::move(*canvas)), generation, now, whole);
        }
        pending = false;
        lastEmissionUs = now;
    }

    // One pending retry at a time; a retry that is still early schedules the next.
    void EmitLater(uint64_t delayUs) {
        if (emitScheduled) return;
        emitScheduled = true;
        queue.PostAfter(std::chrono::microseconds(delayUs), [weak = weak_from_this()] {
            if (auto state = weak.lock()) {
                // Cleared before Emit, which may need to schedule the next retry itself.
                state->emitScheduled = false;
                state->Emit();
            }
        });
    }

    // Fetches the content anew and replaces the filters of the running streams without a re-plan.
    // `done` is dropped without a call when the source stops, the generation changes or the
    // content cannot be read.
    void RefreshFilter(std::shared_ptr<std::function<void()>> done) {
        if (stopped) return;
        backend->GetShareableContent([weak = weak_from_this(), issuedFor = generation, done = std::move(done)](
                                         std::optional<platform::ShareableContent> content, std::string error) {
            OnQueue(weak, [issuedFor, done, content = std::move(content), error = std::move(error)](State& state) {
                if (!state.StillFor(issuedFor) || !error.empty() || !content) return;
                state.UpdateFilters(*content, issuedFor, done);
            });
        });
    }

    void UpdateFilters(const platform::ShareableContent& content, uint64_t issuedFor,
                       const std::shared_ptr<std::function<void()>>& done) {
        if (streams.empty()) return;
        const bool exclusionSupported = backend->SupportsWindowExclusion();
        // All filters are built before the first is applied, so a refusal for one display does not
        // leave the streams with a mix of old and new filters.
        std::vector<platform::ContentFilter> filters;
        filters.reserve(streams.size());
        for (uint32_t display : streamDisplays) {
            auto filter = MakeCaptureFilter(display, content, exclusionSupported);
            if (!filter) return;  // every stream keeps the filter it has
            filters.push_back(std::move(*filter));
        }
        struct Countdown {
            std::size_t remaining;
            bool failed = false;
        };
        // Shared by the completions of all streams: with two streams it goes 2, 1, 0, and only the
        // last answer goes on to `done`.
        auto countdown = std::make_shared<Countdown>(Countdown{streams.size()});  // touched only on the queue
        for (std::size_t i = 0; i < streams.size(); ++i) {
            streams[i]->UpdateFilter(
                std::move(filters[i]),
                [weak = weak_from_this(), issuedFor, done, countdown](std::optional<std::string> error) {
                    OnQueue(weak, [issuedFor, done, countdown, failed = error.has_value()](State& state) {
                        // Recorded before counting down, so a failure of any stream suppresses
                        // `done` whatever the order of the answers.
                        countdown->failed = countdown->failed || failed;
                        if (--countdown->remaining != 0) return;
                        if (countdown->failed || !state.StillFor(issuedFor) || !*done) return;
                        platform::MainQueue::Instance().Post([done, issuedFor] {
                            // Checked again on the main queue against the shared snapshot, because
                            // Select or Invalidate may have raised its generation in the meantime
                            // while the source's own number stayed the same.
                            if (macdisplay::Current().generation == issuedFor) (*done)();
                        });
                    });
                });
        }
    }

    // Drops streams and frames but keeps `displays`, `plan` and `selection`, which the next Poll
    // compares with or follows.
    void Retire() {
        for (const auto& stream : streams) stream->Stop([](std::optional<std::string>) {});
        // Destroyed streams deliver nothing more.
        streams.clear();
        streamDisplays.clear();
        slots.clear();
        pending = false;
    }

    std::shared_ptr<platform::ScreenCaptureBackend> backend;
    SourceOptions options;
    std::shared_ptr<const FrameCallback> callback;  // dropped by the first stop

    std::optional<platform::SerialQueue::TimerId> timer;
    uint64_t ticks = 0;

    // Parallel, in plan order.
    std::vector<std::unique_ptr<platform::CaptureStream>> streams;
    std::vector<uint32_t> streamDisplays;
    // The newest complete frame of each placement; empty until its display delivered one.
    std::vector<platform::PixelBufferRef> slots;

    // Poll compares the fresh list with this one, so a change in order, bounds or scale also leads
    // to a re-plan.
    std::vector<Display> displays;  // as of the last re-plan
    Plan plan;

    bool stopped = true;
    bool dirty = false;    // re-plan at the next poll even if nothing changed
    bool pending = false;  // a frame waits to be emitted
    // Revision of the request Poll handled last; a different one in PendingRequest means a new
    // request.
    uint64_t actedRevision = 0;
    // The number Publish returned, raised once more by a stop. The snapshot's own generation can
    // run ahead of it after Select or Invalidate.
    uint64_t generation = 0;
    Selection selection;
    // Not reset by a re-plan, so the composite interval also holds across two generations.
    uint64_t lastEmissionUs = 0;
    bool emitScheduled = false;  // a held-back composite waits for EmitLater's block
    std::vector<platform::PixelRect> dirtyRects;  // of the newest sample

    // Last, so its thread has stopped before anything above is destroyed.
    platform::SerialQueue queue{kQueueName};
};

Source::Source(FrameCallback callback, std::shared_ptr<platform::ScreenCaptureBackend> backend)
    : Source(std::move(callback), std::move(backend), SourceOptions{}) {}

Source::Source(FrameCallback callback, std::shared_ptr<platform::ScreenCaptureBackend> backend, SourceOptions options)
    : state_(std::make_shared<State>(std::move(callback), std::move(backend), std::move(options))) {}

// Stopping first drops the callback and the streams on the queue while the state is still whole.
Source::~Source() {
    Stop();
    state_.reset();
}

void Source::Start() {
    // Sync waits for the block, so the raw pointer stays valid and the first poll has run when
    // Start returns.
    state_->queue.Sync([state = state_.get()] { state->StartCapture(); });
}

void Source::Stop() {
    state_->queue.Sync([state = state_.get()] { state->StopCapture(); });
}

// Only marks the state; the next poll then plans again with the current detail setting, a change
// that Poll does not notice by itself.
void Source::Reconfigure() {
    State::OnQueue(state_, [](State& state) { state.dirty = true; });
}

void Source::RequestFrame() {
    State::OnQueue(state_, [](State& state) { state.RequestFrame(); });
}

// True means that the refresh was queued, not that `done` will run. The function sits in a
// shared_ptr so that the chain of callbacks passes on one instance.
bool Source::RefreshFilter(std::function<void()> done) {
    if (!state_->backend->CaptureAllowed()) return false;
    State::OnQueue(state_, [done = std::make_shared<std::function<void()>>(std::move(done))](State& state) {
        state.RefreshFilter(done);
    });
    return true;
}

// Runs one tick on the queue and waits for it, which drives polling and emission when the
// automatic timer is off.
void Source::Tick() {
    state_->queue.Sync([state = state_.get()] { state->Tick(); });
}

// The empty block runs after the work already posted, so that work is finished on return; delayed
// retries are not waited for.
void Source::Flush() {
    state_->queue.Sync([] {});
}

}  // namespace vorlyn::macdisplay
