#pragma once

// An MPEG-4 movie with one H.264 video track, written picture by picture from BGRA pixels of the movie's own size.
// The sample index is moved to the front of the file when it is finished, so a finished movie plays while it is
// being copied. A writer destroyed or cancelled before Finish succeeded removes its unfinished file.
// Errors are returned as texts for the user; the writer never logs. Not thread-safe: one thread drives a writer.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace vorlyn::platform {

struct MovieConfig {
    std::string path;                           // the file is created (never replaced) when the writer is made
    std::uint32_t width = 0;                    // even, 2..4096
    std::uint32_t height = 0;                   // even, 2..4096
    std::uint32_t bitrateBps = 2'500'000;       // average
    std::uint32_t keyframeIntervalFrames = 40;  // at most this many pictures between key frames
};

class MovieWriter {
public:
    static std::expected<std::unique_ptr<MovieWriter>, std::string> Create(const MovieConfig& config);

    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    // Appends one picture of the movie's size shown from `timeUs` (microseconds since the movie's start) on.
    // Times must grow; a time at or before the previous picture's is moved just after it.
    std::expected<void, std::string> Append(const std::uint8_t* bgra, std::size_t bytesPerRow, std::int64_t timeUs);
    // Writes out what the encoder still holds and the index, and closes the file. The movie ends with its last
    // picture: to show a picture until a given time, append it again at that time first.
    std::expected<void, std::string> Finish();
    // Stops writing and removes the unfinished file.
    void Cancel();

    bool Writing() const { return state_ == State::Writing; }
    std::uint64_t PicturesAppended() const { return pictures_; }

private:
    struct Av;
    enum class State { Writing, Finished, Cancelled };

    explicit MovieWriter(MovieConfig config);
    std::expected<void, std::string> Open();
    std::expected<void, std::string> Drain(bool flushing);

    MovieConfig config_;
    std::unique_ptr<Av> av_;
    State state_ = State::Writing;
    std::int64_t lastTimeUs_ = -1;
    std::uint64_t pictures_ = 0;
};

}  // namespace vorlyn::platform
