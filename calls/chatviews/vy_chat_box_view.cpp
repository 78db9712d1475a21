/*
 * Draws the whole chat box by hand, apart from the composer, which is a real text field laid over
 * a painted frame. The owner's setters change the stored state and request a redraw; Draw lays out
 * the transcript and records where each bubble landed, and the context menu later looks up the
 * clicked message there. Painting and mouse handling share the same static rectangles, so what is
 * drawn and what reacts stay together. Scrolling is stored as the distance from the end of the
 * transcript, and must be clamped again when the lines or their heights change.
 */
#include "calls/chatviews/vy_chat_box_view.h"

#include <algorithm>

#include "app/ui/fonts.h"
#include "app/ui/form_buttons.h"
#include "app/ui/text.h"
#include "app/ui/theme.h"
#include "calls/chatviews/chat_links.h"
#include "platform/clipboard.h"
#include "platform/ui/draw/drawing_context.h"
#include "platform/ui/draw/shapes.h"
#include "platform/ui/url_opener.h"

namespace vorlyn::chat {

namespace {

using platform::ui::ViewRect;

constexpr double kHeaderBottom = 58;
constexpr double kFooterHeight = 78;
// Kept free below the transcript even when nobody types, so the lines do not jump when the typing
// text comes and goes.
constexpr double kTypingLine = 22;

// The state is compared because a delivery change alone alters the status row and must bring a
// redraw.
bool Same(const supportchat::Line& a, const supportchat::Line& b) {
    return a.id == b.id && a.state == b.state && a.divider == b.divider && a.outgoing == b.outgoing && a.text == b.text;
}

std::string Trimmed(std::string_view text) {
    constexpr std::string_view kBlank = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(kBlank) - first + 1));
}

}  // namespace

VyChatBoxView::VyChatBoxView() {
    composer_.SetBordered(false);
    composer_.SetFont(ui::Fnt(ui::FontRole::Body));
    composer_.SetPlaceholder(cue_);
    composer_.SetReturnAction([this] { SendCurrent(); });
    composer_.SetChangeHandler([this] {
        // Whether Send looks enabled depends on the text, so each edit repaints the box.
        SetNeedsDisplay();
        // Emptying the field is not reported as typing.
        if (onTyping_ && !composer_.Text().empty()) onTyping_();
    });
    // The composer's frame shows whether it has the focus.
    composer_.SetBeginEditingHandler([this] { SetNeedsDisplay(); });
    composer_.SetEndEditingHandler([this] { SetNeedsDisplay(); });
    AddSubview(composer_);
    AddTrackingArea({}, platform::ui::kTrackingActiveAlways | platform::ui::kTrackingInVisibleRect);
    ApplyTheme();
}

ui::Rect VyChatBoxView::CloseRect(double width) { return {width - 46, 11, width - 10, 47}; }

// At height 500 this runs from 58 to 422. Below 136 points the area becomes empty instead of
// turning upside down.
ui::Rect VyChatBoxView::TranscriptRect(double width, double height) {
    return {0, kHeaderBottom, width, kHeaderBottom + std::max(height - kHeaderBottom - kFooterHeight, 0.0)};
}

// For a box of 400 by 500 the frame spans 12 to 304 across and 434 to 488 down; Send then takes
// 312 to 388 and 444 to 478, centred on the same height.
ui::Rect VyChatBoxView::ComposerFrameRect(double width, double height) {
    return {12, height - 66, width - 96, height - 12};
}

ui::Rect VyChatBoxView::SendRect(double width, double height) {
    const ui::Rect composer = ComposerFrameRect(width, height);
    const double middle = (composer.top + composer.bottom) / 2;
    return {width - 88, middle - 17, width - 12, middle + 17};
}

void VyChatBoxView::SetDrawsLeftRule(bool draws) {
    if (drawsLeftRule_ == draws) return;
    drawsLeftRule_ = draws;
    SetNeedsDisplay();
}

void VyChatBoxView::SetTitle(std::string_view title, std::string_view subtitle) {
    if (title_ == title && subtitle_ == subtitle) return;
    title_ = std::string(title);
    subtitle_ = std::string(subtitle);
    SetNeedsDisplay();
}

void VyChatBoxView::SetLines(const std::vector<supportchat::Line>& lines) {
    if (lines.size() == lines_.size() && std::equal(lines.begin(), lines.end(), lines_.begin(), Same)) return;
    const bool added = lines.size() > lines_.size();
    // Must be measured before the lines are replaced, as it is the base for the scroll correction
    // below.
    const double before = TranscriptHeight();
    lines_ = lines;
    // The newest line comes into view when lines were added; a reader scrolled up keeps the lines under the eye.
    if (added) {
        scrollFromBottom_ = 0;
    } else {
        // If a transcript taller than its area grows from 900 to 920 points, its top would move up
        // by 20; adding 20 to the scroll cancels that.
        scrollFromBottom_ += TranscriptHeight() - before;
    }
    // Fewer or shorter lines can leave the scroll beyond the new limit or below zero.
    ClampScroll();
    SetNeedsDisplay();
}

void VyChatBoxView::SetTyping(std::string_view name) {
    if (typing_ == name) return;
    typing_ = std::string(name);
    SetNeedsDisplay();
}

void VyChatBoxView::SetInputEnabled(bool enabled, std::string_view reason) {
    if (inputEnabled_ == enabled) return;
    inputEnabled_ = enabled;
    composer_.SetEditable(enabled);
    cue_ = enabled ? std::string(kComposerCue) : std::string(reason);
    composer_.SetPlaceholder(cue_);
    if (!enabled) composer_.Clear();
    // Comes after inputEnabled_ is set, since the text colour is chosen from it; it also requests
    // the redraw.
    ApplyTheme();
}

void VyChatBoxView::FocusInput() {
    if (inputEnabled_) composer_.MakeFirstResponder();
}

void VyChatBoxView::ApplyTheme() {
    const ui::Palette& p = ui::P();
    composer_.SetTextColour(p[inputEnabled_ ? ui::kText : ui::kTextMuted]);
    composer_.SetPlaceholderColour(p[ui::kTextMuted]);
    composer_.SetBackgroundColour(p[ui::kInset]);
    SetNeedsDisplay();
}

// Reached from both the Return key and the Send button, so the checks are made here. Text of
// blanks alone is left in the composer.
void VyChatBoxView::SendCurrent() {
    if (!inputEnabled_) return;
    const std::string text = Trimmed(composer_.Text());
    if (text.empty()) return;
    // The text was copied above, so the field can be emptied before the callback, which then finds
    // the composer ready for the next message.
    composer_.Clear();
    SetNeedsDisplay();
    if (onSend_) onSend_(text);
}

// A measuring pass at the current width that wraps all the lines again, so its cost grows with the
// transcript. An empty one counts as 0, leaving nothing to scroll.
double VyChatBoxView::TranscriptHeight() const {
    return lines_.empty() ? 0 : LayoutTranscript(lines_, Bounds().width, 0, false, nullptr);
}

void VyChatBoxView::ClampScroll() {
    const ViewRect b = Bounds();
    const double visible = TranscriptRect(b.width, b.height).Height() - kTypingLine;
    // At height 500 the visible part is 364 - 22 = 342 points, so a transcript of 900 scrolls by
    // at most 558. The inner maximum keeps the upper limit from falling below the lower one, which
    // std::clamp requires.
    scrollFromBottom_ = std::clamp(scrollFromBottom_, 0.0, std::max(TranscriptHeight() - visible, 0.0));
}

// Sets the text field inside the painted frame, 10 points in at the sides and 8 above and below,
// so the rounded border stays visible around it. A tiny box gives a size of zero, not a negative
// one.
void VyChatBoxView::PlaceComposer() {
    const ViewRect b = Bounds();
    const ui::Rect frame = ComposerFrameRect(b.width, b.height);
    composer_.SetFrame({frame.left + 10, frame.top + 8, std::max(frame.Width() - 20, 0.0), std::max(frame.Height() - 16, 0.0)});
}

void VyChatBoxView::DidResize(platform::ui::ViewSize) {
    PlaceComposer();
    scrollFromBottom_ = 0;  // a resized box shows the newest lines
}

void VyChatBoxView::Draw(ViewRect) {
    const ui::Palette& p = ui::P();
    const ViewRect b = Bounds();
    const double w = b.width;
    const double h = b.height;
    ui::FillSolid({0, 0, w, h}, p[ui::kSurface]);

    ui::DrawLine({16, 10, w - 52, 32}, title_, ui::FontRole::Heading, p[ui::kText], 0);
    ui::DrawLine({16, 32, w - 52, 50}, subtitle_, ui::FontRole::Small, p[ui::kTextMuted], 0);
    const ui::Rect close = CloseRect(w);
    if (closeHot_) ui::FillRoundRectAA(close, 6, p[ui::kHover]);
    if (auto* context = platform::ui::CurrentDrawingContext()) {
        const double cx = (close.left + close.right) / 2;
        const double cy = (close.top + close.bottom) / 2;
        const platform::ui::Color cross = ui::Col(p[ui::kTextDim]);
        platform::ui::StrokeLine(*context, cx - 5, cy - 5, cx + 5, cy + 5, cross, 2, platform::ui::LineCap::Round);
        platform::ui::StrokeLine(*context, cx - 5, cy + 5, cx + 5, cy - 5, cross, 2, platform::ui::LineCap::Round);
    }
    ui::FillHairline(0, w, kHeaderBottom - 1, p[ui::kDivider]);
    if (drawsLeftRule_) ui::FillSolid({0, 0, 1, h}, p[ui::kBorder]);

    const ui::Rect transcript = TranscriptRect(w, h);
    const double bottom = transcript.bottom;
    const double visibleBottom = bottom - kTypingLine;
    if (lines_.empty()) {
        const double m = (transcript.top + transcript.bottom) / 2;
        ui::DrawLine({0, m - 22, w, m}, "No messages yet", ui::FontRole::Strong, p[ui::kTextDim], ui::kTextCenter);
        ui::DrawLine({16, m + 2, w - 16, m + 40}, "Messages travel over the encrypted session.", ui::FontRole::Small,
                     p[ui::kTextMuted], ui::kTextCenter | ui::kTextWrap);
        // Otherwise the bubbles of the previous drawing would still answer to the context menu.
        hits_.clear();
    } else if (auto* context = platform::ui::CurrentDrawingContext()) {
        // The end of the transcript sits at the bottom of its area, moved down by the scroll.
        const double height = LayoutTranscript(lines_, w, 0, false, nullptr);
        // With the area from 58 to 400, a transcript of 300 starts at 58, under the title. One of
        // 900 starts at 400 - 900 = -500, showing its end, and at the full scroll of 558 its top
        // is back at 58.
        const double top = std::min(transcript.top, visibleBottom - height) + scrollFromBottom_;
        platform::ui::ScopedGraphicsState state(*context);
        // Keeps half-scrolled bubbles off the title bar and the typing line. The scoped state ends
        // with this block, so the footer is painted without the clip.
        context->ClipToRect({0, transcript.top, w, std::max(visibleBottom - transcript.top, 0.0)});
        hits_.clear();
        LayoutTranscript(lines_, w, top, true, &hits_);
    }
    if (!typing_.empty()) {
        ui::DrawLine({14, bottom - 22, w - 14, bottom - 4}, std::string(ui::ValidUtf8OrEmpty(typing_)) + " is typing\xE2\x80\xA6",
                     ui::FontRole::Small, p[ui::kTextMuted], 0);
    }
    ui::FillHairline(0, w, bottom, p[ui::kDivider]);

    const ui::Rect composer = ComposerFrameRect(w, h);
    ui::FrameRoundRectAA(composer, 8, p[ui::kInset], composer_.IsFirstResponder() ? p[ui::kAccentLine] : p[ui::kBorder]);
    const bool sendEnabled = inputEnabled_ && !composer_.Text().empty();
    ui::DrawPushButton(SendRect(w, h), "Send", sendHot_ && sendEnabled, true, !sendEnabled);
}

void VyChatBoxView::MouseMoved(const platform::ui::MouseEvent& event) {
    const ViewRect b = Bounds();
    const ui::Point point{event.location.x, event.location.y};
    const bool closeHot = ui::PtInRect(CloseRect(b.width), point);
    const bool sendHot = ui::PtInRect(SendRect(b.width, b.height), point);
    // The pointer moves far more often than it crosses a button's edge; only a crossing repaints.
    if (closeHot == closeHot_ && sendHot == sendHot_) return;
    closeHot_ = closeHot;
    sendHot_ = sendHot;
    SetNeedsDisplay();
}

void VyChatBoxView::MouseExited(const platform::ui::MouseEvent&) {
    if (!closeHot_ && !sendHot_) return;
    closeHot_ = sendHot_ = false;
    SetNeedsDisplay();
}

void VyChatBoxView::MouseDown(const platform::ui::MouseEvent& event) {
    const ViewRect b = Bounds();
    const ui::Point point{event.location.x, event.location.y};
    // The close button lies inside the title area, so it has to be tested before the branch that
    // starts a window drag.
    if (ui::PtInRect(CloseRect(b.width), point)) {
        if (onClose_) onClose_();
    } else if (ui::PtInRect(SendRect(b.width, b.height), point)) {
        SendCurrent();
    } else if (ui::PtInRect(ComposerFrameRect(b.width, b.height), point)) {
        FocusInput();
    } else if (point.y < kHeaderBottom) {
        StartWindowDrag();  // the title area moves a borderless window
    }
}

bool VyChatBoxView::ScrollWheel(const platform::ui::ScrollEvent& event) {
    const double before = scrollFromBottom_;
    // A positive delta moves towards older lines. The event counts as handled even when the
    // transcript is already at its end.
    scrollFromBottom_ += event.deltaY;
    ClampScroll();
    if (scrollFromBottom_ != before) SetNeedsDisplay();
    return true;
}

// The view owns the menu it returns, so the pointer holds until the next call builds a new one or
// the view goes away.
platform::ui::Menu* VyChatBoxView::MenuForEvent(const platform::ui::MouseEvent& event) {
    menu_ = std::make_unique<platform::ui::Menu>();
    const ui::Point point{event.location.x, event.location.y};
    for (const BubbleHit& hit : hits_) {
        // The bubbles date from the last drawing, and SetLines may have shortened the list since;
        // the index check covers that.
        if (!ui::PtInRect(hit.rect, point) || hit.index >= lines_.size()) continue;
        // The actions hold copies of the text and address, so they still work if the lines are
        // replaced while the menu is open.
        const std::string text = lines_[hit.index].text;
        menu_->AddItem("Copy", [text](platform::ui::MenuItem&) { platform::SystemClipboard().WriteText(text); });
        if (const std::string address = FirstWebLink(text); !address.empty()) {
            menu_->AddItem("Open link", [address](platform::ui::MenuItem&) { platform::ui::OpenWebAddress(address); });
        }
        break;
    }
    if (onClearHistory_) {
        if (menu_->ItemCount() != 0) menu_->AddSeparator();
        menu_->AddItem("Clear chat history with this PC", [this](platform::ui::MenuItem&) {
            // Tested again because the callback may have been removed between building the menu
            // and choosing the item.
            if (onClearHistory_) onClearHistory_();
        });
    }
    return menu_->ItemCount() == 0 ? nullptr : menu_.get();
}

}  // namespace vorlyn::chat
