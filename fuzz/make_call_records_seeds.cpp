// Writes call records as the host and the participants write them into the folder named on the command line: the
// seed corpus of call_records_fuzz.

#include <string>
#include <vector>

#include "calls/wire/media_records.h"
#include "calls/wire/roster_builder.h"
#include "fuzz/seed_folder.h"
#include "host/session/stream/stream_tags.h"

// Builds two roster states over one member list, three rosters from them and three media records,
// and writes each result as its own seed. The rosters and the media records form two groups: a
// failure stops the rest of its own group but not the other, and the combined result goes back to
// the seed writer.
int main(int argc, char** argv) {
    using namespace vorlyn;
    return fuzz::RunSeedWriter(argc, argv, [](fuzz::SeedFolder& seeds) {
        bool ok = true;
        // The second name is 50 bytes, 47 letters and then one three-byte character, so a cut at
        // 48 or 49 bytes would split that character.
        const std::vector<hostcall::RosterMember> members = {
            {.id = 3, .name = "Bo", .inConversation = true, .cameraOn = true, .shareAllowed = true},
            {.id = 4, .name = std::string(47, 'n') + "\xE2\x82\xAC", .inConversation = false},
            {.id = 5, .name = "C\xC3\xA9line", .inConversation = true, .shareRequested = true,
             .shareRequestSequence = 2},
        };
        const hostcall::RosterState meeting{.hosting = true, .presenter = 3, .hostName = "Host", .members = members};
        const hostcall::RosterState call{.hosting = true, .directCall = true, .remoteAttached = true,
                                         .hostName = "Host", .members = members};
        const auto forMember = hostcall::BuildRoster(meeting, 5);
        const auto forRemote = hostcall::BuildRoster(meeting, 4);
        const auto directCall = hostcall::BuildRoster(call, 3);
        // The three results are tested before they are dereferenced, so a single empty one means
        // that no roster is written.
        ok &= forMember && forRemote && directCall && seeds.Write("roster_meeting", *forMember) &&
              seeds.Write("roster_remote_session", *forRemote) && seeds.Write("roster_direct_call", *directCall);

        const std::vector<std::uint8_t> keyframe = {0x50, 0x42, 0x00, 0x9D, 0x01, 0x2A, 0x80, 0x02, 0xE0, 0x01, 0x00};
        const auto camera = EncodeCameraRecord(
            {.tag = stream::kTagCameraFrame, .frameNumber = 1, .captureTimeUs = 5, .width = 640, .height = 480,
             .sender = 3},
            keyframe);
        // The payload is the camera record's, but the header gives 1280 by 720 instead of 640 by
        // 480.
        const auto share = EncodeCameraRecord(
            {.tag = stream::kTagShareFrame, .frameNumber = 1, .width = 1280, .height = 720}, keyframe);
        const auto microphone = EncodeAudioRecord(
            {.sequence = 1, .captureTimeUs = 7, .sampleRate = 48000, .channels = 1, .frameMs = 20, .sender = 4},
            std::vector<std::uint8_t>{0x78, 0x01, 0x02});
        ok &= camera && share && microphone && seeds.Write("camera_keyframe", *camera) &&
              seeds.Write("share_keyframe", *share) && seeds.Write("microphone", *microphone);
        return ok;
    });
}
