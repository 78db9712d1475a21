#include "viewer/recorder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/media/bgra_scaler.h"
#include "platform/media/movie_writer.h"
#include "platform/mutex.h"
#include "platform/paths.h"
#include "platform/serial_queue.h"
#include "viewer/recording_file.h"

namespace vorlyn::macrecording {

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr std::uint32_t kBitrateBps = 2'500'000;
constexpr std::uint32_t kKeyframeIntervalFrames = 40;
constexpr const char* kUnwritableFolder = "Choose a writable recordings folder.";

// One picture on its way to the queue: its own copy, or a reference to a shared picture.
struct OfferedPicture {
    std::vector<std::uint8_t> copy;
    std::shared_ptr<const platform::PixelBuffer> surface;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

bool TakeableSize(std::uint32_t width, std::uint32_t height) {
    return width != 0 && height != 0 &&
           std::uint64_t{width} * height * 4 <= Recorder::kMaxPictureBytes;
}

// Stops whose finishing work has not ended yet; trivially destructible, so usable until the process ends.
constinit std::atomic<int> g_unfinishedMovies{0};

}  // namespace

struct Recorder::State {
    explicit State(Clock clock) : clock(std::move(clock)), queue("com.vorlyn.remote.recording") {}

    const Clock clock;

    mutable Mutex mutex;
    bool recording VORLYN_GUARDED_BY(mutex) = false;
    bool finishing VORLYN_GUARDED_BY(mutex) = false;
    std::uint64_t frames VORLYN_GUARDED_BY(mutex) = 0;
    std::string path VORLYN_GUARDED_BY(mutex);
    std::string error VORLYN_GUARDED_BY(mutex);
    bool busy VORLYN_GUARDED_BY(mutex) = false;
    bool started VORLYN_GUARDED_BY(mutex) = false;
    bool stopRequested VORLYN_GUARDED_BY(mutex) = false;
    std::int64_t nextFrameAt VORLYN_GUARDED_BY(mutex) = 0;

    // Touched on the queue only.
    std::int64_t startedAt = 0;
    std::unique_ptr<platform::MovieWriter> writer;
    platform::BgraScaler scaler;
    std::vector<std::uint8_t> movieFrame;  // the last picture appended, at the movie's size
    bool hasLastFrame = false;
    std::uint32_t outputWidth = 0;
    std::uint32_t outputHeight = 0;

    platform::SerialQueue queue;  // last: its thread stops before the fields above go

    // Decides under the mutex whether an offer is taken; marks it in flight when it is.
    bool Admit(std::uint32_t width, std::uint32_t height) {
        if (!TakeableSize(width, height)) return false;
        MutexLock lock(mutex);
        const std::int64_t now = clock();
        if (!recording || busy || now < nextFrameAt) return false;
        busy = true;
        nextFrameAt = now + kFrameIntervalNs;
        return true;
    }

    void Fail(std::string text) {
        {
            MutexLock lock(mutex);
            error = text.empty() ? std::string("Recording failed") : std::move(text);
            recording = false;
        }
        if (writer) writer->Cancel();  // an unfinished movie is not kept
    }

    std::string CurrentPath() const {
        MutexLock lock(mutex);
        return path;
    }

    // Appends the picture on the queue, then lets the next offer in.
    static void Enqueue(const std::shared_ptr<State>& state, OfferedPicture picture) {
        state->queue.Post([state, picture = std::move(picture)] {
            state->Append(picture);
            MutexLock lock(state->mutex);
            state->busy = false;
        });
    }

    void Append(const OfferedPicture& picture);
    bool OpenWriter(std::uint32_t width, std::uint32_t height);
    void FinishMovie();
    void FinishWriting();
};

bool Recorder::State::OpenWriter(std::uint32_t width, std::uint32_t height) {
    const MovieSize size = RecordingMovieSize(width, height);
    auto made = platform::MovieWriter::Create({.path = CurrentPath(),
                                               .width = size.width,
                                               .height = size.height,
                                               .bitrateBps = kBitrateBps,
                                               .keyframeIntervalFrames = kKeyframeIntervalFrames});
    if (!made) {
        Fail(made.error());
        return false;
    }
    writer = std::move(*made);
    outputWidth = size.width;
    outputHeight = size.height;
    movieFrame.assign(std::size_t{outputWidth} * outputHeight * 4, 0);
    startedAt = clock();
    return true;
}

void Recorder::State::Append(const OfferedPicture& picture) {
    platform::BgraView source{.width = picture.width, .height = picture.height};
    if (picture.surface) {
        const platform::PixelBuffer& surface = *picture.surface;
        if (surface.width != picture.width || surface.height != picture.height || surface.data == nullptr) return;
        source.data = surface.data;
        source.bytesPerRow = surface.bytesPerRow;
    } else {
        source.data = picture.copy.data();
        source.bytesPerRow = std::size_t{picture.width} * 4;
    }
    {
        MutexLock lock(mutex);
        if (!error.empty()) return;  // failed while this picture waited
        // Taken just before a stop but queued after its finishing work: the movie is closed already.
        if (stopRequested) return;
    }
    if (!writer && !OpenWriter(picture.width, picture.height)) return;
    if (!writer->Writing()) return Fail("Unable to write the recording.");

    // Black around the picture, which keeps its aspect and sits centred.
    std::memset(movieFrame.data(), 0, movieFrame.size());
    for (std::size_t i = 3; i < movieFrame.size(); i += 4) movieFrame[i] = 0xFF;
    const double scale = std::min(static_cast<double>(outputWidth) / picture.width,
                                  static_cast<double>(outputHeight) / picture.height);
    const auto width = std::clamp<std::uint32_t>(static_cast<std::uint32_t>(picture.width * scale), 1, outputWidth);
    const auto height = std::clamp<std::uint32_t>(static_cast<std::uint32_t>(picture.height * scale), 1, outputHeight);
    const std::size_t rowBytes = std::size_t{outputWidth} * 4;
    const std::uint32_t left = (outputWidth - width) / 2;
    const std::uint32_t top = (outputHeight - height) / 2;
    const platform::BgraTarget target{.data = movieFrame.data() + top * rowBytes + std::size_t{left} * 4,
                                      .bytesPerRow = rowBytes,
                                      .width = width,
                                      .height = height};
    if (!scaler.Scale(source, target)) {
        hasLastFrame = false;
        return Fail("Unable to write the recording.");
    }
    const std::int64_t timeUs = (clock() - startedAt) / 1000;
    if (auto appended = writer->Append(movieFrame.data(), rowBytes, timeUs); !appended) {
        hasLastFrame = false;
        return Fail(appended.error());
    }
    hasLastFrame = true;
    MutexLock lock(mutex);
    ++frames;
    busy = false;  // counted and free in one step: the next offer is never turned away as busy after it
}

void Recorder::State::FinishMovie() {
    FinishWriting();
    g_unfinishedMovies.fetch_sub(1);
}

void Recorder::State::FinishWriting() {
    if (!writer || !writer->Writing()) {
        MutexLock lock(mutex);
        finishing = false;
        return;
    }
    // The last picture lasts until the stop.
    const std::int64_t endUs = (clock() - startedAt) / 1000;
    std::optional<std::string> failure;
    if (hasLastFrame) {
        if (auto appended = writer->Append(movieFrame.data(), std::size_t{outputWidth} * 4, endUs); !appended) {
            failure = appended.error();
        }
    }
    if (!failure) {
        if (auto finished = writer->Finish(); !finished) failure = finished.error();
    }
    if (failure) writer->Cancel();
    MutexLock lock(mutex);
    if (failure) error = failure->empty() ? std::string("Unable to finish movie.") : *failure;
    finishing = false;
}

Recorder::Recorder() : Recorder(platform::SteadyNanoseconds) {}

Recorder::Recorder(Clock clock) : state_(std::make_shared<State>(std::move(clock))) {}

Recorder::~Recorder() { Stop(); }

bool Recorder::Start(std::string_view folder, std::string_view label) {
    State& state = *state_;
    MutexLock lock(state.mutex);
    if (state.started) return false;
    const std::filesystem::path folderPath(folder);
    if (!folderPath.is_absolute()) {
        state.error = kUnwritableFolder;
        return false;
    }
    errno = 0;
    if (!platform::EnsureFolder(folderPath, kFolderMode)) {
        const int cause = errno;
        state.error = cause != 0 ? std::string(std::strerror(cause)) : std::string(kUnwritableFolder);
        return false;
    }
    const std::string uuid = NewUuidText();
    if (uuid.empty()) {
        state.error = "Recording failed";
        return false;
    }
    state.recording = false;
    state.finishing = false;
    state.frames = 0;
    state.error.clear();
    state.path = (folderPath / RecordingFileName(label, std::time(nullptr), uuid)).string();
    state.recording = true;
    state.started = true;
    state.nextFrameAt = 0;
    return true;
}

void Recorder::Offer(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height) {
    if (pixels == nullptr || !state_->Admit(width, height)) return;
    OfferedPicture picture;
    picture.copy.assign(pixels, pixels + std::size_t{width} * height * 4);
    picture.width = width;
    picture.height = height;
    State::Enqueue(state_, std::move(picture));
}

void Recorder::OfferSurface(std::shared_ptr<const platform::PixelBuffer> surface, std::uint32_t width,
                            std::uint32_t height) {
    if (!surface || !state_->Admit(width, height)) return;
    OfferedPicture picture;
    picture.surface = std::move(surface);
    picture.width = width;
    picture.height = height;
    State::Enqueue(state_, std::move(picture));
}

void Recorder::Stop() {
    State& state = *state_;
    {
        MutexLock lock(state.mutex);
        if (!state.started || state.stopRequested) return;
        state.stopRequested = true;
        state.recording = false;
        state.finishing = true;
    }
    g_unfinishedMovies.fetch_add(1);
    state.queue.Post([state = state_] { state->FinishMovie(); });
}

int Recorder::UnfinishedMovies() { return g_unfinishedMovies.load(); }

Status Recorder::Get() const {
    const State& state = *state_;
    MutexLock lock(state.mutex);
    return {.recording = state.recording,
            .finishing = state.finishing,
            .frames = state.frames,
            .path = state.path,
            .error = state.error};
}

}  // namespace vorlyn::macrecording
