#pragma once

// The view that shows one viewer session's remote picture in its tab and sends the local pointer and keyboard to
// the host. Pictures arrive through its mailbox from any thread; each arrival schedules one presentation on the main
// queue (arrivals while one is scheduled join it), which shows the newest waiting picture and reports its revision
// back to the session's renderer. The host's pointer shape becomes the view's own cursor. Everything else runs on the
// main thread.

#include <cstdint>
#include <memory>
#include <span>

#include "platform/ui/view.h"
#include "viewer/canvas/canvas_geometry.h"
#include "viewer/canvas/canvas_input.h"
#include "viewer/canvas/picture_mailbox.h"
#include "viewer/canvas/remote_cursor.h"

namespace vorlyn {
class ViewerSession;
}

namespace vorlyn::viewer {

struct PresentationStats {
    std::uint64_t scheduled = 0;  // presentations scheduled by arriving pictures
    std::uint64_t presents = 0;
    std::uint64_t stale = 0;  // taken pictures that were no longer the renderer's current one
    std::uint64_t paints = 0;
    std::int64_t maxPresentGapMs = 0;
};

class RemoteDesktopCanvasView final : public platform::ui::View {
public:
    RemoteDesktopCanvasView();
    ~RemoteDesktopCanvasView() override;

    // The session whose picture it shows and to which it sends input; null detaches it.
    void SetSession(const std::shared_ptr<ViewerSession>& session);
    std::uint64_t SessionId() const { return sessionId_; }
    std::shared_ptr<ViewerSession> Session() const { return session_.lock(); }

    // Where the renderer's pictures go: shared, so a delivery that outlives the view finds a live mailbox.
    const std::shared_ptr<PictureMailbox>& Mailbox() const { return mailbox_; }
    // Connects the session's renderer to the mailbox: it delivers its composed pictures as packed pixels, and each
    // delivery schedules a presentation.
    void ConnectRenderer();

    void SetScalingMode(ScalingMode mode);
    ScalingMode Mode() const { return mode_; }
    CanvasGeometry Geometry() const;

    // One "CURS" payload from the host.
    void ProcessCursorPacket(std::span<const std::uint8_t> payload);
    const RemoteCursor& Cursor() const { return cursor_; }

    // Shows the waiting picture when it is still the renderer's current one; runs once for every scheduled
    // presentation.
    void PresentPendingFrame();
    const PresentationStats& Stats() const { return stats_; }
    std::uint64_t ShownRevision() const { return shownRevision_; }

    // Where input packets go instead of the session (a recorder of them); empty restores the session.
    void SetPacketSink(CanvasInput::Send sink) { packetSink_ = std::move(sink); }
    // The host takes Command for Control (a Mac); set from the session, changeable for a recorder.
    void SetHostIsMac(bool mac) { input_.SetHostIsMac(mac); }

    void Draw(platform::ui::ViewRect dirty) override;

private:
    class EventFilter;
    struct PresentSchedule;
    void ApplyCursor();
    void ReportStatistics(std::int64_t nowMs);
    void SendPacket(const stream::InputPacket& packet);

    std::weak_ptr<ViewerSession> session_;
    std::uint64_t sessionId_ = 0;
    std::shared_ptr<PictureMailbox> mailbox_;
    PictureSurface shown_;
    std::uint32_t hostWidth_ = 0;
    std::uint32_t hostHeight_ = 0;
    std::uint64_t shownRevision_ = 0;
    render::RowSpan owedRows_;  // changed rows of pictures taken but not yet painted
    ScalingMode mode_ = ScalingMode::Fit;
    RemoteCursor cursor_;
    CanvasInput input_;
    CanvasInput::Send packetSink_;
    PresentationStats stats_;
    std::int64_t statsSinceMs_ = 0;
    std::int64_t lastPresentMs_ = 0;
    std::uint64_t reportedSuperseded_ = 0;
    std::unique_ptr<EventFilter> filter_;
    std::shared_ptr<PresentSchedule> schedule_;
};

}  // namespace vorlyn::viewer
