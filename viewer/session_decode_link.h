#pragma once

// What a session's tile decoder reaches of its session: the renderer, the upstream posts and the
// picture flags. The receive loop owns it for as long as the decoder can run.

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "viewer/client_decode_session.h"
#include "viewer/session_seams.h"
#include "viewer/viewer_session.h"

namespace vorlyn {

class SessionDecodeLink final : public DecodeSessionLink {
public:
    explicit SessionDecodeLink(ViewerSession& session) : session_(session) {}

    ClientD3D11Renderer* Renderer() override { return session_.renderer.get(); }
    bool HasCanvasView() override { return session_.canvasAttached.load(); }
    void NotifyPictureReset() override {
        if (!session_.joinsConversation) NotifyViewerPictureReset(session_.id);
    }
    bool PostKeyframeRequest() override {
        session_.PostKeyframeRequest();
        return true;
    }
    void PostVideoFeedback(std::uint32_t epoch, std::uint32_t sequence, std::uint8_t kind,
                           std::uint8_t reason) override {
        session_.PostVideoFeedback(epoch, sequence, kind, reason);
    }
    void SetFirstPicture(bool value) override { firstPicture_.store(value); }
    bool FirstPicture() override { return firstPicture_.load(); }
    void MarkPictureReady() override { MarkViewerPictureReady(&session_); }
    std::uint32_t HostBuild() override { return session_.hostBuild.load(); }
    void PostPlaneDigest(const PlaneDigestWatermarkedHeader& header, std::span<const std::uint8_t> rows) override {
        session_.PostPlaneDigest(header, std::vector<std::uint8_t>(rows.begin(), rows.end()));
    }

private:
    ViewerSession& session_;
    std::atomic<bool> firstPicture_{false};
};

}  // namespace vorlyn
