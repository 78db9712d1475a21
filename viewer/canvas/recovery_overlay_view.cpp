/*
 * Paints the overlay with the squeezed lemon, a title, a detail line, progress signs and up to two
 * buttons. Setters store state and ask for a redraw; while the view is busy and visible, a timer
 * asks for one about every 16 ms. Draw does the rest: it reads the clock, moves the drops, paints
 * from top to bottom and records the button rectangles that the mouse handlers test. Motion
 * follows elapsed time and not the number of frames, so a late redraw does not slow the rhythm.
 */
#include "viewer/canvas/recovery_overlay_view.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include "app/ui/resources.h"
#include "platform/clock.h"
#include "platform/ui/draw/drawing_context.h"
#include "platform/ui/draw/image.h"

namespace vorlyn::viewer {

namespace {

// Length of one squeeze cycle; Squeeze() divides it into pressing, holding, releasing and resting.
constexpr double kRhythmSeconds = 1.6;
// The squeeze, from 0 to 1, at which StepDrops lets a drop go on the way up.
constexpr double kDropSpawnSqueeze = 0.92;
// In units of the lemon drawing per second squared; Draw scales them by 0.44 * s.
constexpr double kGravity = 560;
constexpr double kDropFallLimit = 150;
constexpr auto kRedrawInterval = std::chrono::milliseconds(16);  // 1/60 s

// Eases from 0 to 1 with level ends: 0.25 gives 0.156 and 0.5 gives 0.5. The clamp lets callers
// pass values outside the range, as the fade of a fresh drop does with a negative one.
double Smoothstep(double u) {
    u = std::clamp(u, 0.0, 1.0);
    return u * u * (3 - 2 * u);
}

QColor Rgb(int r, int g, int b, int a = 255) { return QColor(r, g, b, a); }

// Loaded once per process; a missing image is not looked for again.
const QImage* LemonImage() {
    // The optional is never deleted, so the returned pointer stays valid until the process ends.
    static const std::optional<platform::ui::Image>* const image = [] {
        constexpr std::string_view kNames[] = {"restart_lemon.png"};
        return new std::optional<platform::ui::Image>(ui::LoadFirstImage(ui::ApplicationResourceFolders(), kNames));
    }();
    return image->has_value() ? &(*image)->Pixels() : nullptr;
}

QFont SystemFont(double size, QFont::Weight weight) {
    QFont font = QApplication::font();
    // Qt wants a pixel size above zero, hence the floor of 1 after rounding.
    font.setPixelSize(std::max(1, int(std::lround(size))));
    font.setWeight(weight);
    return font;
}

// The text in a band of the rectangle's x and width, the text's own height, centred vertically in the rectangle;
// cut at the end with an ellipsis when too wide.
void DrawCentered(QPainter& painter, const std::string& text, QRectF rect, const QFont& font, const QColor& colour) {
    const QFontMetricsF metrics(font);
    const QString elided = metrics.elidedText(QString::fromStdString(text), Qt::ElideRight, rect.width());
    const double height = metrics.height();
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(QRectF(rect.x(), rect.y() + (rect.height() - height) / 2, rect.width(), height),
                     Qt::AlignHCenter | Qt::AlignTop, elided);
}

void DrawDrop(QPainter& painter, double x, double y, double r, double alpha) {
    if (r <= 0.2 || alpha <= 0) return;
    QPainterPath path;
    // The tip lies 2.3 radii above the centre. The line meets the circle at 30 degrees, where
    // cosine and sine give 0.866 and 0.5; the arc runs 240 degrees clockwise through the bottom,
    // and closing the path draws the left side back to the tip.
    path.moveTo(x, y - 2.3 * r);
    path.lineTo(x + 0.866024791582939 * r, y - 0.5000010603626028 * r);
    // From -30 degrees to 210 degrees around the centre, through the bottom (y grows downwards here).
    path.arcTo(QRectF(x - r, y - r, 2 * r, 2 * r), 30, -240);
    path.closeSubpath();
    painter.fillPath(path, Rgb(250, 210, 58, int(alpha * 235)));
    QPainterPath highlight;
    highlight.addEllipse(QRectF(x - 0.45 * r, y - 0.35 * r, 0.45 * r, 0.45 * r));
    painter.fillPath(highlight, Rgb(255, 255, 255, int(alpha * 255 * 0.55)));
}

}  // namespace

// Starts and stops the redraw timer as the view is shown and hidden.
class VyRecoveryOverlayView::Watcher final : public QObject {
public:
    explicit Watcher(VyRecoveryOverlayView& view) : view_(view) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide) view_.SyncTimer();
        // False lets the widget handle the event as usual; the filter just watches.
        return false;
    }

private:
    VyRecoveryOverlayView& view_;
};

// The clock counts in seconds. A caller may supply its own, and every moving part then follows it;
// an empty one is replaced by the steady clock.
VyRecoveryOverlayView::VyRecoveryOverlayView(Clock clock)
    : clock_(clock ? std::move(clock) : Clock([] { return platform::SteadyNanoseconds() / 1e9; })),
      watcher_(std::make_unique<Watcher>(*this)) {
    start_ = lastTick_ = Now();
    SetAcceptsFirstResponder(true);
    AddTrackingArea({}, platform::ui::kTrackingActiveAlways | platform::ui::kTrackingInVisibleRect);
    if (QWidget* widget = native()) widget->installEventFilter(watcher_.get());
}

VyRecoveryOverlayView::~VyRecoveryOverlayView() {
    // The timer's callback uses this view, so it is stopped before the rest is torn down.
    timer_.reset();
    if (QWidget* widget = native()) widget->removeEventFilter(watcher_.get());
}

double VyRecoveryOverlayView::Now() const { return clock_(); }

void VyRecoveryOverlayView::SetTitle(std::string title) {
    title_ = std::move(title);
    SetNeedsDisplay();
}

void VyRecoveryOverlayView::SetDetail(std::string detail) {
    detail_ = std::move(detail);
    SetNeedsDisplay();
}

void VyRecoveryOverlayView::SetPrimary(std::string label) {
    primary_ = std::move(label);
    SetNeedsDisplay();
}

void VyRecoveryOverlayView::SetSecondary(std::string label) {
    secondary_ = std::move(label);
    SetNeedsDisplay();
}

void VyRecoveryOverlayView::SetOnButton(std::function<void(int)> onButton) { onButton_ = std::move(onButton); }

void VyRecoveryOverlayView::SetBusy(bool busy) {
    busy_ = busy;
    SyncTimer();
    SetNeedsDisplay();
}

void VyRecoveryOverlayView::SetSplash(bool splash) {
    splash_ = splash;
    SetNeedsDisplay();
}

// The counter, the dots, the bar and the squeeze all derive from the time since start_, so they
// restart together. Drops already falling carry on.
void VyRecoveryOverlayView::RestartTimer() {
    start_ = Now();
    SetNeedsDisplay();
}

// Can be called at any time: a running timer is kept, and one no longer wanted is destroyed. Both
// SetBusy and the watcher come here, since either a change of state or of visibility can decide
// the outcome.
void VyRecoveryOverlayView::SyncTimer() {
    const QWidget* widget = native();
    const bool wanted = busy_ && widget != nullptr && widget->isVisible();
    if (wanted && !timer_) {
        timer_ = std::make_unique<platform::ui::Timer>(kRedrawInterval, true, [this] { SetNeedsDisplay(); });
        timer_->Start();
    } else if (!wanted) {
        timer_.reset();
    }
}

// Tests the rectangles recorded by the last Draw, so a changed label affects hits once it has been
// painted.
int VyRecoveryOverlayView::ButtonAt(platform::ui::ViewPoint point) const {
    if (buttons_[kPrimaryButton].Contains(point)) return kPrimaryButton;
    if (buttons_[kSecondaryButton].Contains(point)) return kSecondaryButton;
    return kNoButton;
}

void VyRecoveryOverlayView::MouseUp(const platform::ui::MouseEvent& event) {
    const int button = ButtonAt(event.location);
    if (button != kNoButton && onButton_) onButton_(button);
}

void VyRecoveryOverlayView::MouseMoved(const platform::ui::MouseEvent& event) {
    const int hot = ButtonAt(event.location);
    if (QWidget* widget = native()) widget->setCursor(hot == kNoButton ? Qt::ArrowCursor : Qt::PointingHandCursor);
    // Mouse moves within the same button, or outside both, need no repaint.
    if (hot == hotButton_) return;
    hotButton_ = hot;
    SetNeedsDisplay();
}

void VyRecoveryOverlayView::MouseExited(const platform::ui::MouseEvent& event) {
    (void)event;
    hotButton_ = kNoButton;
    SetNeedsDisplay();
}

bool VyRecoveryOverlayView::ScrollWheel(const platform::ui::ScrollEvent& event) {
    (void)event;
    // Reports the scroll as handled although nothing happens, as KeyDown does for keys.
    return true;
}

bool VyRecoveryOverlayView::KeyDown(const platform::ui::KeyEvent& event) {
    (void)event;
    return true;
}

// How hard the lemon is pressed at time t, from 0 to 1: up during 0.55 s, held until 0.8, released
// until 1.3, at rest until 1.6. For example t = 2.65 is phase 1.05, halfway through the release,
// and gives 0.5. It is 0 when not busy.
double VyRecoveryOverlayView::Squeeze(double t) const {
    if (!busy_) return 0;
    const double phase = std::fmod(std::max(t, 0.0), kRhythmSeconds);
    if (phase < 0.55) return Smoothstep(phase / 0.55);
    if (phase < 0.8) return 1;
    if (phase < 1.3) return 1 - Smoothstep((phase - 0.8) * 2);
    return 0;
}

void VyRecoveryOverlayView::StepDrops(double t, double dt) {
    const double squeeze = Squeeze(t);
    // Compares with the previous frame to catch the crossing itself, about 0.45 s into a cycle.
    // Testing the level alone would add drops on every frame of the hold.
    if (lastSqueeze_ < kDropSpawnSqueeze && squeeze >= kDropSpawnSqueeze) {
        const auto uniform = [this](float low, float high) {
            return double(std::uniform_real_distribution<float>(low, high)(rng_));
        };
        drops_.push_back({uniform(-8, 8), 324, 50, 13, 0});
        // A second drop joins with even odds.
        if (std::uniform_int_distribution<int>(0, 1)(rng_) == 1) drops_.push_back({uniform(-22, 22), 316, 28, 8, 0});
    }
    lastSqueeze_ = squeeze;
    for (Drop& drop : drops_) {
        // Speed changes first and then moves the drop: a 16 ms step adds 8.96 to vy. The distance
        // fallen is kept apart from y because the drops start at different heights, while fading
        // and removal depend on distance.
        drop.vy += kGravity * dt;
        drop.y += drop.vy * dt;
        drop.fallen += drop.vy * dt;
    }
    std::erase_if(drops_, [](const Drop& drop) { return drop.fallen > kDropFallLimit; });
}

// Painting also advances the animation: lastTick_, the drops and the button rectangles change
// here. The drops are stepped before the squeeze is read for drawing, both with the same t.
void VyRecoveryOverlayView::Draw(platform::ui::ViewRect dirty) {
    (void)dirty;
    platform::ui::DrawingContext* context = platform::ui::CurrentDrawingContext();
    if (context == nullptr) return;
    QPainter& painter = context->Painter();
    painter.setRenderHint(QPainter::Antialiasing);
    const double now = Now();
    // After a pause, such as time spent hidden, the drops advance by at most 0.1 s instead of
    // jumping; a clock that steps back counts as no time.
    const double dt = std::clamp(now - lastTick_, 0.0, 0.1);
    lastTick_ = now;
    const double t = now - start_;
    StepDrops(t, dt);
    const double squeeze = Squeeze(t);

    const platform::ui::ViewRect bounds = Bounds();
    const double width = bounds.width;
    const double height = bounds.height;
    painter.fillRect(QRectF(0, 0, width, height), splash_ ? Rgb(8, 18, 32) : Rgb(16, 17, 21, 236));
    // Sizes are laid out for 760x620 and scaled by the tighter side: 1140x775 allows 1.5 and 1.25,
    // so s is 1.25. The limits keep small views legible and large ones from growing without end.
    const double s = std::clamp(std::min(width / 760, height / 620), 0.55, 1.35);
    const double midX = width / 2;
    const double midY = height / 2 - 118 * s;

    painter.save();
    // From here to the matching restore, coordinates are in units of the lemon drawing, which the
    // glow, the drops and the image share.
    painter.translate(midX, midY);
    painter.scale(0.44 * s, 0.44 * s);
    const QColor glow = splash_ ? Rgb(158, 211, 106, 46) : Rgb(255, 214, 80, 38);
    QRadialGradient gradient(QPointF(2, 97), 280);
    gradient.setColorAt(0, glow);
    // The outer stop keeps the glow's colour at zero alpha, so the light thins out without
    // changing hue.
    gradient.setColorAt(1, QColor(glow.red(), glow.green(), glow.blue(), 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(QRectF(-248, -183, 500, 560));
    // The drop still hanging from the lemon swells with the squeeze, from a radius of 4.85 at 0.15
    // to 12.5 at full pressure.
    if (busy_ && squeeze > 0.15) DrawDrop(painter, 0, 316 + 9 * squeeze, 3.5 + 9 * squeeze, 1.0);
    for (const Drop& drop : drops_) {
        // Opaque for the first 67.5 units and fully faded at 67.5 + 82.5 = 150, which is
        // kDropFallLimit, so no drop vanishes abruptly when it is erased.
        DrawDrop(painter, drop.x, drop.y, drop.size, 1 - Smoothstep((drop.fallen - 67.5) / 82.5));
    }
    if (const QImage* lemon = LemonImage()) {
        painter.save();
        // Moving the origin to (2, 97) and back makes the scaling work around that point, the
        // centre of the glow. A full squeeze makes the lemon 10% narrower and 5% taller.
        painter.translate(2, 97);
        painter.scale(1 - 0.1 * squeeze, 1 + 0.05 * squeeze);
        painter.translate(-2, -97);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(-158.5, -320, 317, 640), *lemon);
        painter.restore();
    }
    painter.restore();

    const QFont titleFont = SystemFont(std::max(24 * s, 15.0), QFont::DemiBold);
    const QFont detailFont = SystemFont(std::max(15 * s, 12.0), QFont::Normal);
    QFont counterFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    counterFont.setPixelSize(std::max(1, int(std::lround(std::max(13 * s, 11.0)))));
    const QFont buttonFont = SystemFont(std::max(14 * s, 12.0), QFont::DemiBold);
    // The text starts 492 drawing units below the lemon's origin, about 216 points when s is 1.
    const double top = midY + 0.44 * s * 492;

    if (splash_) {
        const QFont markFont = SystemFont(std::max(30 * s, 18.0), QFont::DemiBold);
        const QFontMetricsF metrics(markFont);
        const QString first = QStringLiteral("Vorlyn");
        const QString second = QStringLiteral("-Remote");
        const double firstWidth = metrics.horizontalAdvance(first);
        // Both halves are measured together so that the two-coloured name is centred as one.
        // Drawing at a point takes the baseline, hence the ascent added below.
        const double left = midX - (firstWidth + metrics.horizontalAdvance(second)) / 2;
        const double baseline = top + (34 * s - metrics.height()) / 2 + metrics.ascent();
        painter.setFont(markFont);
        painter.setPen(Rgb(244, 196, 48));
        painter.drawText(QPointF(left, baseline), first);
        painter.setPen(Rgb(158, 211, 106));
        painter.drawText(QPointF(left + firstWidth, baseline), second);
    } else {
        DrawCentered(painter, title_, QRectF(0, top, width, 34 * s), titleFont, Rgb(244, 245, 247));
    }

    std::string detail = detail_;
    if (busy_ && !detail.empty()) {
        // Steps through zero to three dots, 0.45 s each: t = 1.0 gives two dots and one space. The
        // padding keeps the number of characters constant as the dots change.
        const int dots = int(std::floor(t / 0.45)) % 4;
        detail += std::string(dots, '.') + std::string(3 - dots, ' ');
    }
    DrawCentered(painter, detail, QRectF(0, top + 36 * s, width, 24 * s), detailFont,
                 splash_ ? Rgb(255, 248, 225, 210) : Rgb(244, 245, 247, 200));

    // y moves down past each part that is shown, and rowTop follows it. With s = 1 the buttons
    // start at top + 84 when idle, and at top + 130 when busy with the counter.
    double y = top + 66 * s;
    if (busy_ && !splash_) {
        const int seconds = int(std::max(t, 0.0));
        char counter[32];
        // 125 seconds read 2:05. Minutes are not carried into hours, so 3700 seconds read 61:40.
        std::snprintf(counter, sizeof counter, "%d:%02d", seconds / 60, seconds % 60);
        DrawCentered(painter, counter, QRectF(0, y, width, 20 * s), counterFont, Rgb(244, 245, 247, 140));
        y += 32 * s;
    }
    double rowTop = y + 18 * s;
    if (busy_) {
        const double barWidth = 260 * s;
        const double barHeight = std::max(4 * s, 3.0);
        const double x = midX - barWidth / 2;
        const QRectF track(x, y, barWidth, barHeight);
        QPainterPath trackPath;
        trackPath.addRoundedRect(track, barHeight / 2, barHeight / 2);
        painter.fillPath(trackPath, Rgb(255, 255, 255, 40));
        const double segment = 0.32 * barWidth;
        const double p = std::fmod(t, 1.5) / 1.5;
        painter.save();
        // The clip hides the segment beyond the track and gives it the track's round ends.
        painter.setClipPath(trackPath);
        QPainterPath segmentPath;
        // Travels from just left of the track to just past its right end in 1.5 s. With s = 1 the
        // track is 260 wide and the segment 83.2; halfway through, the segment begins at 88.4,
        // exactly centred.
        segmentPath.addRoundedRect(QRectF(x - segment + (barWidth + segment) * Smoothstep(p), y, segment, barHeight),
                                   barHeight / 2, barHeight / 2);
        painter.fillPath(segmentPath, splash_ ? Rgb(158, 211, 106) : Rgb(76, 141, 255));
        painter.restore();
        rowTop = y + barHeight + 28 * s;
    }

    // Cleared on every frame, so a button whose label was removed keeps no clickable area from an
    // earlier one.
    buttons_[kPrimaryButton] = {};
    buttons_[kSecondaryButton] = {};
    const QFontMetricsF buttonMetrics(buttonFont);
    const auto buttonWidth = [&](const std::string& label) {
        return std::max(110 * s, buttonMetrics.horizontalAdvance(QString::fromStdString(label)) + 40 * s);
    };
    const bool hasPrimary = !primary_.empty();
    const bool hasSecondary = !secondary_.empty();
    const double buttonHeight = 34 * s;
    const double gap = hasPrimary && hasSecondary ? 12 * s : 0;
    // The gap counts only when both buttons exist, so a single button sits exactly in the middle.
    const double rowWidth = (hasPrimary ? buttonWidth(primary_) : 0) + (hasSecondary ? buttonWidth(secondary_) : 0) + gap;
    double x = midX - rowWidth / 2;
    if (hasSecondary) {
        const QRectF rect(x, rowTop, buttonWidth(secondary_), buttonHeight);
        QPainterPath path;
        path.addRoundedRect(rect, buttonHeight / 2, buttonHeight / 2);
        painter.fillPath(path, Rgb(255, 255, 255, hotButton_ == kSecondaryButton ? 44 : 24));
        // The outline scales with the view but stays at least 1 wide, so it remains visible when s
        // is small.
        painter.setPen(QPen(Rgb(255, 255, 255, 110), std::max(1.2 * s, 1.0)));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
        DrawCentered(painter, secondary_, rect, buttonFont, Rgb(244, 245, 247));
        buttons_[kSecondaryButton] = {rect.x(), rect.y(), rect.width(), rect.height()};
        x += rect.width() + gap;
    }
    if (hasPrimary) {
        const QRectF rect(x, rowTop, buttonWidth(primary_), buttonHeight);
        QPainterPath path;
        path.addRoundedRect(rect, buttonHeight / 2, buttonHeight / 2);
        const QColor blue = Rgb(76, 141, 255);
        const double mix = hotButton_ == kPrimaryButton ? 0.15 : 0;
        // Under the pointer each channel moves 15% of the way to white: red goes from 76 to 102.
        painter.fillPath(path, Rgb(int(blue.red() + (255 - blue.red()) * mix), int(blue.green() + (255 - blue.green()) * mix),
                                   int(blue.blue() + (255 - blue.blue()) * mix)));
        DrawCentered(painter, primary_, rect, buttonFont, Rgb(255, 255, 255));
        buttons_[kPrimaryButton] = {rect.x(), rect.y(), rect.width(), rect.height()};
    }
}

}  // namespace vorlyn::viewer
