// Writes camera and shared-screen frames as a participant sends them (header, then real VP8 bytes) into the folder
// named on the command line: the seed corpus of call_video_fuzz.

#include <cstdint>
#include <string>
#include <vector>

#include "calls/wire/media_records.h"
#include "fuzz/seed_folder.h"
#include "host/capture/codec/vp8_video_encoder.h"
#include "host/session/stream/stream_tags.h"

namespace {

using namespace vorlyn;

// Frames of a flat picture with a moving bar; empty when the encoder fails.
std::vector<std::vector<std::uint8_t>> Clip(int width, int height, int frames) {
    // One encoder serves the whole clip, so a later frame can be coded against an earlier one; a
    // new encoder per frame would yield only keyframes.
    codec::Vp8VideoEncoder encoder;
    if (!encoder.Initialize({.width = static_cast<std::uint32_t>(width),
                             .height = static_cast<std::uint32_t>(height),
                             .fps = 30,
                             .threads = 1,
                             .quantizer = 20})) {
        return {};
    }
    std::vector<std::vector<std::uint8_t>> clip;
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(width) * height * 4);
    for (int index = 0; index < frames; ++index) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // The bar is four pixels wide and moves by its own width: columns 0 to 3 in frame
                // 0, 4 to 7 in frame 1, so successive pictures differ.
                const bool bar = x / 4 == index;
                std::uint8_t* pixel = &picture[(static_cast<std::size_t>(y) * width + x) * 4];
                pixel[0] = bar ? 10 : 180;
                pixel[1] = static_cast<std::uint8_t>(y * 4);
                pixel[2] = static_cast<std::uint8_t>(x * 2);
                pixel[3] = 255;
            }
        }
        const auto frame = encoder.EncodeRgba(picture.data(), width * 4, false);
        // A missing or empty frame drops the whole clip, so the caller gets either every frame it
        // asked for or none.
        if (!frame || frame->size == 0) return {};
        clip.emplace_back(frame->data, frame->data + frame->size);
    }
    return clip;
}

// Width and height go into the header as given and are not compared with the frame, so a caller
// can make them disagree. The frame number is 1 in every record, the delta frame's included.
bool WriteFrame(fuzz::SeedFolder& seeds, const std::string& name, int width, int height, bool share,
                const std::vector<std::uint8_t>& frame) {
    const auto record = EncodeCameraRecord({.tag = share ? stream::kTagShareFrame : stream::kTagCameraFrame,
                                            .frameNumber = 1,
                                            .width = static_cast<std::uint16_t>(width),
                                            .height = static_cast<std::uint16_t>(height),
                                            .sender = 3,
                                            .reserved = static_cast<std::uint16_t>(share ? 1 : 0)},
                                           frame);
    return record && seeds.Write(name, *record);
}

}  // namespace

int main(int argc, char** argv) {
    return fuzz::RunSeedWriter(argc, argv, [](fuzz::SeedFolder& seeds) {
        const auto camera = Clip(64, 48, 2);
        const auto screen = Clip(96, 64, 1);
        // The sizes are checked first because Clip can return nothing, and indexing it would then
        // run past the end. The last seed puts a 96 by 64 header on the 64 by 48 keyframe.
        return camera.size() == 2 && screen.size() == 1 &&
               WriteFrame(seeds, "camera_keyframe", 64, 48, false, camera[0]) &&
               WriteFrame(seeds, "camera_delta", 64, 48, false, camera[1]) &&
               WriteFrame(seeds, "share_keyframe", 96, 64, true, screen[0]) &&
               WriteFrame(seeds, "camera_keyframe_other_size", 96, 64, false, camera[0]);
    });
}
