#include "viewer/video_task.h"

#include "host/session/stream/video_stream_headers.h"

namespace vorlyn {

void RunVideoTask(ViewerSession& session, const VideoTask& task) {
    if (task.kind != VideoTaskKind::Configuration || !session.decoder) return;
    const std::optional<VideoConfigHeader> config =
        ParseVideoConfigHeader(std::span(task.header).first(stream::kVideoConfigHeaderBytes));
    if (config) session.decoder->DecodeVideoConfig(config->epoch, config->width, config->height);
}

}  // namespace vorlyn
