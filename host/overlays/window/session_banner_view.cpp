/*
 * Draws the session banner as a full bar or a collapsed pill and turns clicks on its parts into
 * actions. HitTestPoint and Draw use the same rectangles, shifted by the same Extra(), so a part
 * is clickable where it is painted. The mouse handlers keep the hovered and the pressed part, and
 * Draw shows the hover. Disconnect takes two clicks, with an armed state between them that expires
 * by itself. A change of shape or docking side goes through the relayout callback, which leaves
 * the geometry to the owner.
 */
#include "host/overlays/window/session_banner_view.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "calls/hostchat/host_chat_window.h"
#include "calls/supportchat/host_support_chat.h"
#include "foundation/logger.h"
#include "host/session/registry/host_wide_commands.h"
#include "platform/main_queue.h"
#include "platform/ui/draw/drawing_context.h"
#include "platform/ui/draw/fonts.h"
#include "platform/ui/draw/shapes.h"
#include "platform/ui/draw/text.h"

namespace vorlyn::sessionbanner {

namespace {

using namespace std::chrono_literals;
using platform::ui::Color;
using platform::ui::DrawingContext;
using platform::ui::RectF;

// How long the first click on Disconnect stays valid.
constexpr auto kDisarmAfter = 4s;

constexpr Color kBarFill{28, 29, 33};
constexpr Color kBarBorder{255, 255, 255, 0.12};
constexpr Color kPrimary{236, 237, 241};
constexpr Color kHoverFill{255, 255, 255, 0.09};
constexpr Color kLiveDot{255, 69, 58};
constexpr Color kSecondLine{160, 163, 172};
constexpr Color kChatOutline{255, 255, 255, 0.28};
constexpr Color kWhite{255, 255, 255};
constexpr Color kArmedOutline{255, 255, 255, 0.95};

// The parts of a bar kBannerWidth wide; in a wider bar the text boxes widen and the parts from Chat on move right.
constexpr RectF kDockRect{9, 9, 26, 26};
// Ends at x = 257, 8 before Chat. The text boxes widen by the amount Chat moves, so this gap is
// the same in every width.
constexpr RectF kTitleRect{58, 5, 199, 19};
constexpr RectF kSubRect{58, 24, 199, 16};
constexpr RectF kChatRect{265, 9, 68, 26};
constexpr RectF kDisconnectRect{341, 9, 86, 26};
constexpr RectF kCollapseRect{433, 9, 26, 26};

RectF Moved(const RectF& rect, double by) { return {rect.x + by, rect.y, rect.width, rect.height}; }
RectF Widened(const RectF& rect, double by) { return {rect.x, rect.y, rect.width + by, rect.height}; }

// The right and bottom edges are outside: Chat covers x from 265 to just under 333.
bool Inside(const RectF& rect, platform::ui::ViewPoint point) {
    return point.x >= rect.x && point.x < rect.x + rect.width && point.y >= rect.y && point.y < rect.y + rect.height;
}

// A stroke is centred on its path, so an inset of half its width keeps all of it inside the
// rectangle.
RectF Inset(const RectF& rect, double by) {
    return {rect.x + by, rect.y + by, rect.width - 2 * by, rect.height - 2 * by};
}

Color DisconnectFill(bool armed, bool hovered) {
    if (armed) return hovered ? Color{226, 62, 52} : Color{210, 50, 40};
    return hovered ? Color{200, 50, 42} : Color{180, 38, 30};
}

// An open chevron of two strokes with rounded ends and joint, pointing up or down.
void DrawChevron(DrawingContext& context, double x0, double y0, bool up, Color color) {
    // y grows downwards, so a negative `s` puts the middle point above the two ends and the
    // chevron points up.
    const double s = up ? -2.5 : 2.5;
    const double width = 1.6;
    platform::ui::StrokeLine(context, x0 - 4.5, y0 - s, x0, y0 + s, color, width);
    platform::ui::StrokeLine(context, x0, y0 + s, x0 + 4.5, y0 - s, color, width);
    // Circles as wide as the stroke round off both ends and cover the notch at the joint.
    for (const auto& [x, y] : {std::pair{x0 - 4.5, y0 - s}, std::pair{x0, y0 + s}, std::pair{x0 + 4.5, y0 - s}}) {
        platform::ui::FillEllipse(context, {x - width / 2, y - width / 2, width, width}, color);
    }
}

// A label centred horizontally in the rectangle's width and vertically on `centreY`.
void DrawCentred(DrawingContext& context, double x, double width, double centreY, const std::string& text,
                 const platform::ui::FontSpec& font, Color color) {
    // The box is one line high around `centreY`: a line height of 16 at 22 gives a box from 14 to
    // 30.
    const double h = platform::ui::MeasureFont(font).LineHeight();
    platform::ui::DrawText(context, {x, centreY - h / 2, width, h}, text,
                           {.font = font, .color = color, .align = platform::ui::TextAlign::Center});
}

const std::shared_ptr<spdlog::logger>& Log() { return common::Logger::GetCoreLogger(); }

}  // namespace

SessionBannerView::SessionBannerView() {
    // The empty rectangle goes with kTrackingInVisibleRect: the area follows the visible part of
    // the view, so it needs no update when the bar changes size. Hover also works while another
    // application is active.
    AddTrackingArea({}, platform::ui::kTrackingActiveAlways | platform::ui::kTrackingInVisibleRect);
}

platform::ui::FontSpec SessionBannerView::TitleFont() { return platform::ui::SystemFont(13, 600); }

platform::ui::FontSpec SessionBannerView::SubFont() {
    return platform::ui::SystemFont(11, platform::ui::kWeightRegular);
}

// Grows the bar by what the longer line needs beyond the normal text box. A text 250.3 wide rounds
// up to 251 and adds 251 - 199 = 52; a text that fits gives kBannerWidth, and a very long one
// stops at kBannerMaxWidth.
double SessionBannerView::ExpandedWidth() const {
    const double text = std::max(platform::ui::MeasureTextWidth(TitleFont(), title),
                                 platform::ui::MeasureTextWidth(SubFont(), sub));
    return std::clamp(kBannerWidth + std::ceil(text) - kTitleRect.width, kBannerWidth, kBannerMaxWidth);
}

// Taken from the actual bounds, not from the text, so drawing and hit testing follow the size the
// view really has. A view narrower than kBannerWidth gives 0.
double SessionBannerView::Extra() const { return std::max(0.0, Bounds().width - kBannerWidth); }

RectF SessionBannerView::TitleBox() const { return Widened(kTitleRect, Extra()); }

RectF SessionBannerView::SubBox() const { return Widened(kSubRect, Extra()); }

int SessionBannerView::HitTestPoint(platform::ui::ViewPoint point) const {
    // The whole pill is one button, whatever the point.
    if (collapsed) return kExpand;
    const double extra = Extra();
    // Lies left of the text, so it does not move with the extra width.
    if (Inside(kDockRect, point)) return kDockToggle;
    if (Inside(Moved(kChatRect, extra), point)) return kChat;
    if (Inside(Moved(kDisconnectRect, extra), point)) return kDisconnect;
    if (Inside(Moved(kCollapseRect, extra), point)) return kCollapse;
    return kNoPart;
}

void SessionBannerView::SetHotPart(int part) {
    // Mouse moves arrive often; only a change of part is worth a redraw.
    if (part == hot_) return;
    hot_ = part;
    SetNeedsDisplay();
}

void SessionBannerView::Relayout() {
    if (relayout) relayout();
}

// Arms or disarms Disconnect; arming also starts the timer that disarms it.
void SessionBannerView::SetArmedState(bool armed) {
    armed_ = armed;
    // Each call takes a new number, which makes earlier timers stale. After arming (1), disarming
    // (2) and arming again (3), the first timer finds 3 instead of 1 and leaves the new armed
    // state alone.
    const std::uint64_t generation = ++armGeneration_;
    SetNeedsDisplay();
    if (!armed) return;
    platform::MainQueue::Instance().PostAfter(kDisarmAfter, [this, alive = std::weak_ptr<int>(alive_), generation] {
        // The expiry test must come first: it uses only the captured pointer, while the others
        // read members of a view that may be gone.
        if (alive.expired() || !armed_ || armGeneration_ != generation) return;
        SetArmedState(false);
    });
}

void SessionBannerView::MouseMoved(const platform::ui::MouseEvent& event) { SetHotPart(HitTestPoint(event.location)); }

void SessionBannerView::MouseEntered(const platform::ui::MouseEvent& event) {
    SetHotPart(HitTestPoint(event.location));
}

void SessionBannerView::MouseExited(const platform::ui::MouseEvent&) { SetHotPart(kNoPart); }

void SessionBannerView::MouseDown(const platform::ui::MouseEvent& event) { pressed_ = HitTestPoint(event.location); }

void SessionBannerView::MouseUp(const platform::ui::MouseEvent& event) {
    const int part = HitTestPoint(event.location);
    const int pressed = pressed_;
    pressed_ = kNoPart;
    // A click counts only when pressed and released on the same part, so dragging off a button
    // cancels it.
    if (part != pressed) return;
    switch (part) {
        case kDockToggle:
            atBottom = !atBottom;
            // The bar moves away from the pointer, so the old hover no longer holds; the next
            // mouse event sets it anew.
            hot_ = kNoPart;
            Relayout();
            break;
        case kChat:
            macchat::ShowHostWindow();
            break;
        case kDisconnect:
            // The first click only arms the button; a second one within kDisarmAfter ends the
            // sessions.
            if (!armed_) {
                SetArmedState(true);
                Log()->info("[BANNER] Disconnect armed - a second click ends the session.");
            } else {
                SetArmedState(false);
                Log()->warn("[BANNER] Disconnect confirmed on the banner - ending all remote sessions.");
                DropAllViewerConnections();  // returns at once; the sockets close on threads of their own
            }
            break;
        case kCollapse:
            // The bar cannot be collapsed by a click while a viewer records, so the notice stays
            // readable.
            if (recording) break;
            Log()->info("[BANNER] Collapse clicked.");
            collapsed = true;
            hot_ = kNoPart;
            // Otherwise a bar expanded soon afterwards could still be armed and disconnect on a
            // single click.
            SetArmedState(false);
            Relayout();
            break;
        case kExpand:
            Log()->info("[BANNER] Expand clicked.");
            collapsed = false;
            hot_ = kNoPart;
            Relayout();
            break;
        default:
            break;
    }
}

// Paints the whole bar and ignores the rectangle passed in.
void SessionBannerView::Draw(platform::ui::ViewRect) {
    DrawingContext* context = platform::ui::CurrentDrawingContext();
    if (context == nullptr) return;
    const platform::ui::ViewRect bounds = Bounds();
    const RectF bar = Inset({0, 0, bounds.width, bounds.height}, 0.5);
    // Half the height turns the ends of the pill into semicircles.
    const double radius = collapsed ? bounds.height / 2 : 11;
    platform::ui::FillRoundedRect(*context, bar, radius, kBarFill);
    platform::ui::StrokeRoundedRect(*context, bar, radius, kBarBorder, 1);
    const bool up = atBottom;

    if (collapsed) {
        if (hot_ == kExpand) platform::ui::FillRoundedRect(*context, bar, radius, kHoverFill);
        platform::ui::FillEllipse(*context, {15, bounds.height / 2 - 4, 8, 8}, kLiveDot);
        DrawChevron(*context, 36, bounds.height / 2, up, kPrimary);
        // The other parts do not exist in the pill, which matches HitTestPoint.
        return;
    }

    if (hot_ == kDockToggle) platform::ui::FillRoundedRect(*context, kDockRect, 7, kHoverFill);
    // (22, 22) is the centre of kDockRect: 9 + 26 / 2. The labels and the dash share this centre
    // line.
    DrawChevron(*context, 22, 22, up, kPrimary);
    platform::ui::FillEllipse(*context, {43, bounds.height / 2 - 4, 8, 8}, kLiveDot);
    platform::ui::DrawText(*context, TitleBox(), title, {.font = TitleFont(), .color = kPrimary});
    platform::ui::DrawText(*context, SubBox(), sub, {.font = SubFont(), .color = kSecondLine});

    const double extra = Extra();
    const RectF chatRect = Moved(kChatRect, extra);
    const RectF disconnectRect = Moved(kDisconnectRect, extra);
    const RectF collapseRect = Moved(kCollapseRect, extra);
    const RectF chat = Inset(chatRect, 0.5);
    if (hot_ == kChat) platform::ui::FillRoundedRect(*context, chat, 7, kHoverFill);
    platform::ui::StrokeRoundedRect(*context, chat, 7, kChatOutline, 1);
    const platform::ui::FontSpec label = platform::ui::SystemFont(12, 600);
    DrawCentred(*context, chatRect.x, chatRect.width, 22, "Chat", label, kPrimary);

    if (const std::uint32_t unread = supportchat::host::Unread(); unread >= 1) {
        // The badge overlaps Chat's right edge by 10 and sticks out by 6. In a bar of normal width
        // it runs from 323 to 339 and ends 2 before Disconnect.
        const double badge = chatRect.x + chatRect.width - 10;
        platform::ui::FillEllipse(*context, {badge, 3, 16, 16}, kLiveDot);
        // One digit is all that fits: 9 shows as "9", 10 and more as "9+". At 0 there is no badge.
        DrawCentred(*context, badge, 16, 11, unread > 9 ? "9+" : std::to_string(unread),
                    platform::ui::SystemFont(9.5, platform::ui::kWeightBold), kWhite);
    }

    platform::ui::FillRoundedRect(*context, disconnectRect, 7, DisconnectFill(armed_, hot_ == kDisconnect));
    // The inset is half the stroke of 1.5, so the outline stays within the button.
    if (armed_) platform::ui::StrokeRoundedRect(*context, Inset(disconnectRect, 0.75), 6.5, kArmedOutline, 1.5);
    DrawCentred(*context, disconnectRect.x, disconnectRect.width, 22, armed_ ? "Click again" : "Disconnect", label,
                kWhite);

    if (hot_ == kCollapse) platform::ui::FillRoundedRect(*context, collapseRect, 7, kHoverFill);
    // The dash spans 8 to 18 of the button's 26, which centres it.
    const double dashLeft = collapseRect.x + 8;
    const double dashRight = collapseRect.x + 18;
    platform::ui::StrokeLine(*context, dashLeft, 22, dashRight, 22, kPrimary, 1.6);
    for (const double x : {dashLeft, dashRight}) {
        // Dots as wide as the stroke, centred on y = 22, round the ends of the dash.
        platform::ui::FillEllipse(*context, {x - 0.8, 21.2, 1.6, 1.6}, kPrimary);
    }
}

}  // namespace vorlyn::sessionbanner
