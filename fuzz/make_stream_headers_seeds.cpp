// Writes real plane digest and video feedback headers, as the viewer writes them, into the folder named on the
// command line: the seed corpus of stream_headers_fuzz. A digest seed carries its row bytes too.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/seed_folder.h"
#include "host/session/stream/record_sizes.h"
#include "host/session/stream/stream_tags.h"
#include "host/session/stream/plane_digest_header.h"
#include "host/session/stream/video_feedback_header.h"

int main(int argc, char** argv) {
    using namespace vorlyn;
    return fuzz::RunSeedWriter(argc, argv, [](fuzz::SeedFolder& seeds) {
        bool ok = true;
        const PlaneDigestWatermarkedHeader digests[] = {
            {.cols = 4, .rows = 3, .presentedGeneration = 11, .digestHash = 5, .watermark = 10, .rowCount = 3},
            {.cols = 120, .rows = 68, .presentedGeneration = 1, .digestHash = 0xCBF29CE484222325, .rowCount = 68,
             .traceMarker = kPlaneDigestTraceMarker},
            {.cols = 1, .rows = 1},
        };
        int index = 0;
        for (const auto& digest : digests) {
            const auto header = SerializePlaneDigestHeader(digest);
            std::vector<std::uint8_t> record(header.begin(), header.end());
            record.resize(record.size() + digest.rowCount, 0x5A);
            ok &= seeds.Write("digest_" + std::to_string(index++), record);
        }
        const VideoFeedbackHeader feedbacks[] = {
            {.epoch = 2, .lastDecodedSeq = 7, .keyframeRequest = 1},
            {.epoch = 2, .flags = kVideoFeedbackWantsTiles},
            {.epoch = 0xFFFFFFFF, .lastDecodedSeq = 0xFFFFFFFE},
        };
        index = 0;
        for (const auto& feedback : feedbacks) {
            ok &= seeds.Write("feedback_" + std::to_string(index++), EncodeVideoFeedbackHeader(feedback));
        }
        return ok;
    });
}
