#include "viewer/canvas/remote_desktop_canvas_view.h"

#include <QCursor>
#include <QEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QRect>
#include <QWheelEvent>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

#include "foundation/logger.h"
#include "platform/clock.h"
#include "platform/main_queue.h"
#include "platform/ui/draw/drawing_context.h"
#include "viewer/canvas/key_positions.h"
#include "viewer/canvas/session_tab_host.h"
#include "viewer/session_recording.h"
#include "viewer/session_seams.h"
#include "viewer/viewer_session.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn::viewer {

// This platform has no display link to pace presentation: a delivered picture is shown as soon as the main thread
// gets to it. The view and the delivering threads share this; the view clears `view` when it goes, on the main thread
// where the scheduled presentations run too.
struct RemoteDesktopCanvasView::PresentSchedule {
    RemoteDesktopCanvasView* view = nullptr;
    std::atomic<bool> pending{false};

    // From any thread: one presentation on the main queue unless one is waiting already.
    static void Request(const std::shared_ptr<PresentSchedule>& schedule) {
        if (schedule->pending.exchange(true)) return;
        platform::MainQueue::Instance().Post([schedule] {
            schedule->pending.store(false);
            if (schedule->view == nullptr) return;
            ++schedule->view->stats_.scheduled;
            schedule->view->PresentPendingFrame();
        });
    }
};

namespace {

constexpr std::int64_t kStatisticsIntervalMs = 1000;
constexpr double kWheelAnglePerNotch = 120.0;

std::int64_t NowMs() { return platform::SteadyNanoseconds() / 1'000'000; }

std::optional<PointerButton> ButtonOf(Qt::MouseButton button) {
    switch (button) {
        case Qt::LeftButton: return PointerButton::Left;
        case Qt::RightButton: return PointerButton::Right;
        case Qt::MiddleButton: return PointerButton::Middle;
        default: return std::nullopt;
    }
}

// The application's own quit (Ctrl+Q here) stays with the viewer; every other key goes to the host.
bool IsQuitKey(const QKeyEvent& key) {
    return key.key() == Qt::Key_Q && key.modifiers().testFlag(Qt::ControlModifier);
}

std::uint16_t VkOf(const QKeyEvent& key) {
    if (key.nativeScanCode() != 0) {
        if (const std::uint16_t vk = VkForKeyPosition(key.nativeScanCode()); vk != 0) return vk;
    }
    return VkForToolkitKey(key.key());
}

}  // namespace

// Takes the native widget's input before the view's own handling: the canvas needs releases of every button and
// key, modifier keys on their own, and the loss of the keyboard.
class RemoteDesktopCanvasView::EventFilter final : public QObject {
public:
    explicit EventFilter(RemoteDesktopCanvasView& view) : view_(view) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != view_.native()) return false;
        switch (event->type()) {
            case QEvent::MouseMove: {
                const auto* mouse = static_cast<QMouseEvent*>(event);
                view_.input_.PointerMoved(Map(mouse->position()));
                return true;
            }
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseButtonRelease: {
                const auto* mouse = static_cast<QMouseEvent*>(event);
                const auto button = ButtonOf(mouse->button());
                if (!button) return true;
                const bool down = event->type() != QEvent::MouseButtonRelease;
                if (down && *button == PointerButton::Left) view_.MakeFirstResponder();
                view_.input_.Button(*button, down, Map(mouse->position()));
                return true;
            }
            case QEvent::Wheel: {
                const auto* wheel = static_cast<QWheelEvent*>(event);
                const bool precise = !wheel->pixelDelta().isNull();
                const QPointF delta = precise ? QPointF(wheel->pixelDelta())
                                              : QPointF(wheel->angleDelta()) / kWheelAnglePerNotch;
                view_.input_.Wheel(delta.x(), delta.y(), precise, Map(wheel->position()));
                return true;
            }
            case QEvent::ShortcutOverride: {
                // Accepted: the key comes to the canvas as a key press instead of triggering a shortcut.
                auto* key = static_cast<QKeyEvent*>(event);
                if (!IsQuitKey(*key)) key->accept();
                return false;
            }
            case QEvent::KeyPress:
            case QEvent::KeyRelease: {
                const auto* key = static_cast<QKeyEvent*>(event);
                const bool down = event->type() == QEvent::KeyPress;
                if (down && IsQuitKey(*key)) return false;
                view_.input_.Key(VkOf(*key), down, key->isAutoRepeat());
                return true;
            }
            case QEvent::FocusOut:
            case QEvent::Hide:
                view_.input_.ReleaseAll();
                return false;
            default:
                return false;
        }
    }

private:
    // Pointer events come at the corner of the device pixel they hit; the host's pixel is chosen by its centre, so
    // that at 1:1 a click lands on the same pixel there rather than one up and to the left.
    stream::PointerPosition Map(const QPointF& point) const {
        const CanvasGeometry geometry = view_.Geometry();
        const double half = 0.5 / (geometry.scale > 0 ? geometry.scale : 1.0);
        return geometry.MapPointToHost(point.x() + half, point.y() + half);
    }

    RemoteDesktopCanvasView& view_;
};

RemoteDesktopCanvasView::RemoteDesktopCanvasView()
    : mailbox_(std::make_shared<PictureMailbox>()),
      input_([this](const stream::InputPacket& packet) { SendPacket(packet); }),
      filter_(std::make_unique<EventFilter>(*this)),
      schedule_(std::make_shared<PresentSchedule>()) {
    schedule_->view = this;
    SetAcceptsFirstResponder(true);
    if (QWidget* widget = native()) {
        widget->installEventFilter(filter_.get());
        widget->setMouseTracking(true);
        widget->setAttribute(Qt::WA_OpaquePaintEvent);
    }
}

RemoteDesktopCanvasView::~RemoteDesktopCanvasView() {
    schedule_->view = nullptr;
    if (QWidget* widget = native()) widget->removeEventFilter(filter_.get());
}

void RemoteDesktopCanvasView::SetSession(const std::shared_ptr<ViewerSession>& session) {
    if (!session) {
        input_.ReleaseAll();
        session_.reset();
        sessionId_ = 0;
        return;
    }
    session_ = session;
    sessionId_ = session->id;
    input_.SetHostIsMac(session->hostIsMac);
    // Failing pool buffers stop the session's picture: the splash then tells the user.
    const std::weak_ptr<ViewerSession> weak = session;
    reportedSuperseded_ = 0;
    mailbox_ = std::make_shared<PictureMailbox>([weak] {
        const std::shared_ptr<ViewerSession> alive = weak.lock();
        if (!alive) return;
        alive->presentationStopped.store(true);
        if (!alive->joinsConversation) NotifyViewerPictureReset(alive->id);
    });
}

void RemoteDesktopCanvasView::ConnectRenderer() {
    const std::shared_ptr<ViewerSession> session = session_.lock();
    if (!session || !session->renderer) return;
    const std::shared_ptr<PictureMailbox> mailbox = mailbox_;
    const std::shared_ptr<PresentSchedule> schedule = schedule_;
    const std::weak_ptr<ViewerSession> weak = session;
    // Every presented picture is offered to the session's recorder first, which takes what its rate allows.
    session->renderer->SetFrameDeliveryCallback([mailbox, schedule, weak](const std::uint32_t* pixels,
                                                                          std::uint32_t width, std::uint32_t height,
                                                                          std::uint64_t revision,
                                                                          render::RowSpan changedRows) {
        if (const std::shared_ptr<ViewerSession> alive = weak.lock()) {
            OfferRecordingPicture(*alive, pixels, width, height);
        }
        if (!mailbox->DeliverPixels(pixels, width, height, revision, changedRows)) return false;
        PresentSchedule::Request(schedule);
        return true;
    });
}

void RemoteDesktopCanvasView::SetScalingMode(ScalingMode mode) {
    mode_ = mode;
    if (SessionTabHost* host = InstalledSessionTabHost()) host->Relayout();
    SetNeedsDisplay();
}

CanvasGeometry RemoteDesktopCanvasView::Geometry() const {
    const platform::ui::ViewRect bounds = Bounds();
    const QWidget* widget = native();
    return {.viewWidth = bounds.width,
            .viewHeight = bounds.height,
            .hostWidth = hostWidth_,
            .hostHeight = hostHeight_,
            .scale = widget != nullptr ? widget->devicePixelRatioF() : 1.0,
            .mode = mode_};
}

void RemoteDesktopCanvasView::PresentPendingFrame() {
    std::optional<PendingPicture> pending = mailbox_->Take();
    const std::int64_t now = NowMs();
    ReportStatistics(now);
    if (!pending) return;
    owedRows_ = owedRows_.Union(pending->changedRows);
    const std::shared_ptr<ViewerSession> session = session_.lock();
    if (!session || !session->renderer || session->renderer->Picture().id != pending->revision) {
        ++stats_.stale;  // a newer picture is on its way
        return;
    }
    if (lastPresentMs_ != 0) stats_.maxPresentGapMs = std::max(stats_.maxPresentGapMs, now - lastPresentMs_);
    lastPresentMs_ = now;
    ++stats_.presents;

    const bool sameSize = shown_ && shown_->width == pending->surface->width &&
                          shown_->height == pending->surface->height;
    shown_ = pending->surface;
    shownRevision_ = pending->revision;
    hostWidth_ = shown_->width;
    hostHeight_ = shown_->height;
    mailbox_->SetShown(shown_);
    const render::RowSpan rows = std::exchange(owedRows_, render::RowSpan{});
    if (QWidget* widget = native(); widget != nullptr && widget->isVisible()) {
        // Only the changed rows: the rest of the window already shows the same pixels.
        const ContentRect band = Geometry().RowsInView(rows.begin, rows.end);
        if (!sameSize) {
            widget->repaint();
        } else if (band.height > 0) {
            // A row or two more, for the smoothing of a scaled picture.
            const int top = static_cast<int>(std::floor(band.y)) - 2;
            const int bottom = static_cast<int>(std::ceil(band.y + band.height)) + 2;
            widget->repaint(QRect(0, top, widget->width(), bottom - top));
        }
    } else {
        SetNeedsDisplay();
    }
    // On screen (or ready for it, for a tab in the background): the renderer may count the picture as presented.
    if (const std::shared_ptr<ViewerSession> registered = ViewerSessionById(sessionId_);
        registered && registered->renderer) {
        registered->renderer->MarkPicturePresented(pending->revision);
    }
}

void RemoteDesktopCanvasView::ReportStatistics(std::int64_t nowMs) {
    if (statsSinceMs_ == 0) {
        statsSinceMs_ = nowMs;
        return;
    }
    if (nowMs - statsSinceMs_ < kStatisticsIntervalMs) return;
    // Superseded: replaced in the mailbox, or taken when no longer current. Every paint draws the shown picture.
    const std::uint64_t superseded = mailbox_->Stats().superseded;
    common::Logger::GetCoreLogger()->info(
        "[PRESENT] scheduled={} presents={} superseded={} updateLayer={} drawRect={} maxGap={}ms over {}ms", stats_.scheduled,
        stats_.presents, superseded - reportedSuperseded_ + stats_.stale, stats_.paints, stats_.paints,
        stats_.maxPresentGapMs, nowMs - statsSinceMs_);
    reportedSuperseded_ = superseded;
    stats_ = {};
    statsSinceMs_ = nowMs;
}

void RemoteDesktopCanvasView::Draw(platform::ui::ViewRect dirty) {
    (void)dirty;
    platform::ui::DrawingContext* context = platform::ui::CurrentDrawingContext();
    if (context == nullptr) return;
    ++stats_.paints;
    QPainter& painter = context->Painter();
    const platform::ui::ViewRect bounds = Bounds();
    painter.fillRect(QRectF(0, 0, bounds.width, bounds.height), Qt::black);
    if (!shown_) return;
    QImage image(shown_->data, int(shown_->width), int(shown_->height), qsizetype(shown_->bytesPerRow),
                 QImage::Format_RGB32);
    const CanvasGeometry geometry = Geometry();
    image.setDevicePixelRatio(geometry.scale > 0 ? geometry.scale : 1.0);
    const ContentRect content = geometry.Content();
    if (geometry.DrawsUnscaled()) {
        painter.drawImage(QPointF(std::floor(content.x), std::floor(content.y)), image);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(content.x, content.y, content.width, content.height), image);
}

void RemoteDesktopCanvasView::ProcessCursorPacket(std::span<const std::uint8_t> payload) {
    if (cursor_.Process(payload)) ApplyCursor();
}

void RemoteDesktopCanvasView::ApplyCursor() {
    QWidget* widget = native();
    if (widget == nullptr) return;
    const RemoteCursorImage* image = cursor_.Current();
    if (image == nullptr) {
        widget->setCursor(Qt::ArrowCursor);
        return;
    }
    const QImage shape(image->bgra.data(), image->width, image->height, image->width * 4, QImage::Format_ARGB32);
    widget->setCursor(QCursor(QPixmap::fromImage(shape.copy()), image->hotX, image->hotY));
}

void RemoteDesktopCanvasView::SendPacket(const stream::InputPacket& packet) {
    if (packetSink_) {
        packetSink_(packet);
        return;
    }
    if (const std::shared_ptr<ViewerSession> session = session_.lock()) session->SendPacket(packet);
}

}  // namespace vorlyn::viewer
