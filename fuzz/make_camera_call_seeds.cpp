// Writes camera-call record streams as an endpoint sends them into the folder named on the command line: the seed
// corpus of camera_call_fuzz. Each record is preceded by one byte of clock advance; the first byte says the peer's
// camera and microphone are on.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "calls/camera/camera_call_record.h"
#include "fuzz/seed_folder.h"

namespace {

using namespace vorlyn::remotecamera;

void Append(std::vector<std::uint8_t>& stream, const Header& header, std::uint8_t advance = 1) {
    stream.push_back(advance);
    std::array<std::uint8_t, kHeaderBytes> bytes{};
    EncodeHeader(header, bytes);
    stream.insert(stream.end(), bytes.begin(), bytes.end());
    for (std::uint32_t i = 0; i < header.payloadLength; ++i) stream.push_back(static_cast<std::uint8_t>(i * 13));
}

Header Fragment(std::uint32_t sequence, std::uint32_t size, std::uint32_t offset, bool keyframe) {
    Header h = ControlHeader(Kind::VideoFragment, 7, keyframe ? kKeyframeFlag : 0);
    h.sequence = sequence;
    h.frameSize = size;
    h.offset = offset;
    h.payloadLength = std::min(size - offset, kMaxPayloadBytes);
    h.width = 640;
    h.height = 480;
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        std::vector<std::uint8_t> call{3};
        Append(call, ControlHeader(Kind::Invite, 7));
        Append(call, ControlHeader(Kind::MediaState, 7, kCameraOnFlag | kMicrophoneOnFlag));
        Append(call, Fragment(1, 20000, 0, true));
        Append(call, Fragment(1, 20000, 16384, true));
        Append(call, Fragment(3, 900, 0, false), 200);
        Header voice = ControlHeader(Kind::Voice, 7);
        voice.payloadLength = 60;
        voice.sequence = 4;
        Append(call, voice);
        Append(call, ControlHeader(Kind::End, 7));

        std::vector<std::uint8_t> flood{0};
        for (int i = 0; i < 30; ++i) Append(flood, ControlHeader(Kind::KeyframeRequest, 9), i == 25 ? 130 : 0);
        return seeds.Write("call", call) && seeds.Write("control_flood", flood);
    });
}
