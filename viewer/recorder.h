#pragma once

// Records a session's remote picture into an MPEG-4 movie: H.264, no sound, at most 10 pictures a second and at
// most 1280 x 720. Pictures are offered from the presentation threads; the recorder takes what its rate allows and
// encodes on its own serial queue, one picture at a time, dropping offers while one is in flight. The work holds
// the recorder's state, so a movie being finished outlives the handle.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/pixel_buffer.h"

namespace vorlyn::macrecording {

struct Status {
    bool recording = false;
    bool finishing = false;
    std::uint64_t frames = 0;
    std::string path;
    std::string error;
};

class Recorder {
public:
    // Nanoseconds of a monotonic clock.
    using Clock = std::function<std::int64_t()>;

    static constexpr std::int64_t kFrameIntervalNs = 100'000'000;
    static constexpr std::uint64_t kMaxPictureBytes = 67'108'864;

    Recorder();
    explicit Recorder(Clock clock);
    // Stops the recording; a movie being finished is finished all the same.
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Prepares a new movie in `folder` (absolute; created 0700 with its parents) named after `label`. The file is
    // made with the first picture. False, with the reason in Get().error, when it cannot; false too when this
    // recorder was started before.
    bool Start(std::string_view folder, std::string_view label);
    // Offers packed BGRA pixels (rows of width * 4 bytes); copied when taken.
    void Offer(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height);
    // Offers a shared picture; taken by reference, read on the queue while its size still matches.
    void OfferSurface(std::shared_ptr<const platform::PixelBuffer> surface, std::uint32_t width, std::uint32_t height);
    // Ends the recording; the movie is finished on the queue.
    void Stop();
    Status Get() const;

    // Movies of every recorder of the process whose finishing has been asked for and is not done yet.
    static int UnfinishedMovies();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace vorlyn::macrecording
