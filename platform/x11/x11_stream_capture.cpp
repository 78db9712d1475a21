#include "platform/x11/x11_stream_capture.h"

namespace vorlyn::platform {

X11StreamCapture::X11StreamCapture(std::string displayName, std::uint32_t monitorId,
                                   StreamConfiguration configuration, std::function<void()> onBufferReleased)
    : displayName_(std::move(displayName)),
      monitorId_(monitorId),
      configuration_(configuration),
      onBufferReleased_(std::move(onBufferReleased)) {}

std::unique_ptr<X11StreamCapture> X11StreamCapture::Open(const std::string& displayName, std::uint32_t monitorId,
                                                         const StreamConfiguration& configuration,
                                                         std::vector<std::uint32_t> excludedWindows,
                                                         std::function<void()> onBufferReleased,
                                                         std::string& error) {
    std::unique_ptr<X11StreamCapture> capture(
        new X11StreamCapture(displayName, monitorId, configuration, std::move(onBufferReleased)));
    if (!capture->Reopen(std::move(excludedWindows), error)) return nullptr;
    return capture;
}

bool X11StreamCapture::Reopen(std::vector<std::uint32_t> excludedWindows, std::string& error) {
    if (excludedWindows.empty()) {
        auto plain = X11CaptureSession::Open(displayName_, monitorId_, configuration_, onBufferReleased_, error);
        if (!plain) return false;
        composed_.reset();
        plain_ = std::move(plain);
        return true;
    }
    auto composed = X11CompositeCapture::Open(displayName_, monitorId_, configuration_, std::move(excludedWindows),
                                              onBufferReleased_, error);
    if (!composed) return false;
    plain_.reset();
    composed_ = std::move(composed);
    return true;
}

bool X11StreamCapture::SetExcludedWindows(std::vector<std::uint32_t> excludedWindows, std::string& error) {
    if (composed_ && !excludedWindows.empty()) {
        composed_->SetExcludedWindows(std::move(excludedWindows));
        return true;
    }
    if (plain_ && excludedWindows.empty()) return true;
    return Reopen(std::move(excludedWindows), error);
}

int X11StreamCapture::fd() const { return composed_ ? composed_->fd() : plain_->fd(); }

X11StreamCapture::Outcome X11StreamCapture::Step() { return composed_ ? composed_->Step() : plain_->Step(); }

int X11StreamCapture::TimeoutMs() const { return composed_ ? composed_->TimeoutMs() : plain_->TimeoutMs(); }

}  // namespace vorlyn::platform
