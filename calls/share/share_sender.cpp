/*
 * Runs a share's sender thread: takes the latest deposited picture, fits the encoder to it, draws
 * the pointer, encodes, and passes one message to the send function. The loop ends once the
 * share's running flag is cleared, by another thread or by a refused send here, or when the
 * encoder cannot be opened. The capture stream is closed last.
 */
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "calls/share/share_encoder.h"
#include "calls/share/share_impl.h"
#include "calls/share/share_pointer.h"
#include "calls/wire/media_records.h"
#include "host/session/stream/stream_tags.h"

namespace vorlyn::share {

namespace {

// Every 20th message is a keyframe: one every 2 seconds at 10 pictures a second.
constexpr std::uint32_t kKeyframeInterval = 20;

// A steady clock doesn't jump when the wall clock is set, but its zero point is arbitrary, so
// values compare only within one clock.
std::uint64_t SteadyMicros() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

class Sender {
public:
    explicit Sender(ScreenSharer::Impl& impl) : impl_(impl) {
        if (impl_.drawPointer) pointer_ = SharePointer::OpenFromEnvironment();
    }

    void Run() {
        while (impl_.running.load()) {
            platform::PixelRect area;
            const platform::PixelBufferRef picture = impl_.TakePicture(area);
            // A wait that times out comes back here too, so the running flag is looked at again
            // even when no pictures arrive.
            if (!picture) continue;
            if (!impl_.running.load() || !impl_.ready()) continue;
            if (!Share(*picture, area)) return;
        }
    }

private:
    // False when the share cannot go on.
    bool Share(const platform::PixelBuffer& picture, const platform::PixelRect& area) {
        // The header carries 16-bit sides.
        if (picture.width == 0 || picture.height == 0 || picture.width > UINT16_MAX || picture.height > UINT16_MAX) {
            // An unsendable size skips this picture only; the share goes on with the next one.
            return true;
        }
        if (!encoder_.Fit(picture.width, picture.height)) {
            // The encoder logged why.
            impl_.Fail();
            return false;
        }
        const PointerPlacement pointer = pointer_ ? pointer_->Place(area, picture.width, picture.height)
                                                  : PointerPlacement{};
        // The request is taken before encoding, so one that arrives during the encode stays set
        // for the next picture.
        const bool requested = impl_.keyframeRequested.exchange(false);
        // sent_ counts messages already numbered, so messages 1, 21 and 41 are keyframes. Pictures
        // that are dropped don't advance the count.
        const bool keyframe = requested || sent_ % kKeyframeInterval == 0;
        const auto frame = encoder_.Encode(picture, keyframe, pointer);
        const bool usable = frame && frame->size >= 1 && frame->size <= MaxPictureBytes(stream::kTagShareFrame);
        if (!impl_.running.load() || !usable || !impl_.ready()) {
            // Later frames refer to this one, which nobody receives: the next one sent must stand on its own.
            impl_.keyframeRequested.store(true);
            return true;
        }
        const CameraHeader header{.tag = stream::kTagShareFrame,
                                  .frameNumber = ++sent_,
                                  .captureTimeUs = SteadyMicros(),
                                  .payloadLength = 0,
                                  .width = static_cast<std::uint16_t>(picture.width),
                                  .height = static_cast<std::uint16_t>(picture.height),
                                  .sender = 0,
                                  .reserved = 0};
        const auto message = EncodeCameraRecord(header, std::span(frame->data, frame->size));
        // Clearing the flag, unlike Fail(), ends the share without calling `stopped`; returning
        // true lets the loop notice the flag.
        if (!message || !impl_.send(message->data(), message->size())) impl_.running.store(false);
        return true;
    }

    ScreenSharer::Impl& impl_;
    ShareEncoder encoder_;
    std::unique_ptr<SharePointer> pointer_;
    std::uint32_t sent_ = 0;
};

}  // namespace

void RunSender(std::shared_ptr<ScreenSharer::Impl> impl) {
    {
        // The inner scope destroys the encoder and the pointer source before the stream is closed.
        Sender sender(*impl);
        sender.Run();
    }
    // Destroyed here, outside every handler of the stream's own.
    impl->CloseStream().reset();
}

}  // namespace vorlyn::share
