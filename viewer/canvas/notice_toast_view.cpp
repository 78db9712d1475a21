/*
 * Shows one short notice in a rounded pill and takes it away again after a delay. Show stores the
 * text, makes the view visible, asks the tab host for a new layout and posts a delayed task that
 * starts the fade. Both that task and the end of the fade check the alive_ token and generation_
 * first, so they do nothing for a destroyed view or an outdated notice. IntrinsicSize and Draw
 * measure with the same font.
 */
#include "viewer/canvas/notice_toast_view.h"

#include <QApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <QWidget>
#include <chrono>
#include <cmath>

#include "platform/main_queue.h"
#include "platform/ui/draw/drawing_context.h"
#include "viewer/canvas/session_tab_host.h"

namespace vorlyn::viewer {

namespace {

constexpr auto kShownFor = std::chrono::milliseconds(4000);
constexpr int kFadeMs = 250;
constexpr double kTextInset = 14;

QFont ToastFont() {
    QFont font = QApplication::font();
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    return font;
}

}  // namespace

// Without a native widget opacity_ stays null, and the notice then hides at the end of its time
// without a fade.
VyNoticeToastView::VyNoticeToastView() : alive_(std::make_shared<bool>(true)) {
    if (QWidget* widget = native()) {
        widget->setAttribute(Qt::WA_TransparentForMouseEvents);
        opacity_ = new QGraphicsOpacityEffect(widget);
        opacity_->setOpacity(1.0);
        widget->setGraphicsEffect(opacity_);
    }
    SetHidden(true);
}

// Posted tasks hold the token weakly and test its value too, so they stop before touching a member
// of the destroyed view.
VyNoticeToastView::~VyNoticeToastView() { *alive_ = false; }

platform::ui::ViewSize VyNoticeToastView::IntrinsicSize() const {
    const QFontMetricsF metrics(ToastFont());
    // The 18 points on each side exceed Draw's inset of 14, so text below the maximum width is not
    // cut: 100.2 points of text ask for 137, which leaves 109 to draw in.
    const double width = std::ceil(metrics.horizontalAdvance(QString::fromStdString(text_))) + 2 * 18;
    return {std::min(width, kMaxWidth), kHeight};
}

void VyNoticeToastView::Show(std::string text) {
    text_ = std::move(text);
    // Each Show gets its own number. With a second Show 3 s after the first, the first task wakes
    // at 4 s, sees a newer number and returns; the second one starts the fade at 7 s.
    const std::uint64_t generation = ++generation_;
    SetHidden(false);
    // A completed fade leaves the opacity at 0, which would keep the next notice invisible.
    if (opacity_ != nullptr) opacity_->setOpacity(1.0);
    if (SessionTabHost* host = InstalledSessionTabHost()) host->Relayout();
    SetNeedsDisplay();
    const std::weak_ptr<bool> alive = alive_;
    platform::MainQueue::Instance().PostAfter(kShownFor, [this, alive, generation] {
        const std::shared_ptr<bool> living = alive.lock();
        if (!living || !*living || generation_ != generation) return;
        if (opacity_ == nullptr) {
            SetHidden(true);
            return;
        }
        auto* fade = new QVariantAnimation(native());
        fade->setDuration(kFadeMs);
        fade->setStartValue(1.0);
        fade->setEndValue(0.0);
        QObject::connect(fade, &QVariantAnimation::valueChanged, opacity_,
                         [effect = opacity_](const QVariant& value) { effect->setOpacity(value.toDouble()); });
        QObject::connect(fade, &QVariantAnimation::finished, native(), [this, alive, generation] {
            const std::shared_ptr<bool> stillLiving = alive.lock();
            if (stillLiving && *stillLiving && generation_ == generation) SetHidden(true);
        });
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

void VyNoticeToastView::Draw(platform::ui::ViewRect dirty) {
    (void)dirty;
    platform::ui::DrawingContext* context = platform::ui::CurrentDrawingContext();
    if (context == nullptr) return;
    QPainter& painter = context->Painter();
    painter.setRenderHint(QPainter::Antialiasing);
    const platform::ui::ViewRect bounds = Bounds();
    // The half-point inset keeps the 1-wide outline, which is centred on the path, inside the
    // view.
    const QRectF pill(0.5, 0.5, bounds.width - 1, bounds.height - 1);
    QPainterPath path;
    path.addRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    painter.fillPath(path, QColor(28, 29, 33, 235));
    painter.setPen(QPen(QColor(255, 255, 255, 30), 1));
    painter.drawPath(path);
    const QFont font = ToastFont();
    const QFontMetricsF metrics(font);
    const QRectF box(kTextInset, 0, bounds.width - 2 * kTextInset, bounds.height);
    painter.setFont(font);
    painter.setPen(QColor(244, 245, 247));
    painter.drawText(box, Qt::AlignCenter,
                     metrics.elidedText(QString::fromStdString(text_), Qt::ElideRight, box.width()));
}

}  // namespace vorlyn::viewer
