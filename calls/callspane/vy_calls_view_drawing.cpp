/*
 * Paints what is not a control: the background, titles, card frames, contact rows and the
 * explanation. The fields and buttons are subviews that FitWidth places from the same layout, so
 * these functions only read the rectangles and margin it stored. Draw chooses the cards by the
 * same width and page rule that FitWidth uses to hide controls; the two must change together, or
 * buttons would appear without their card.
 */
#include <string>

#include "app/prompt/group_id.h"
#include "app/ui/primitives.h"
#include "app/ui/text.h"
#include "app/ui/theme.h"
#include "calls/callspane/calls_layout.h"
#include "calls/callspane/contact_initials.h"
#include "calls/callspane/vy_calls_view.h"

namespace vorlyn::callspane {

namespace {

constexpr double kCardRadius = 12;
constexpr std::uint32_t kLeft = 0;
constexpr std::uint32_t kRight = ui::kTextRight;
constexpr std::uint32_t kCentred = ui::kTextCenter | ui::kTextVCenter;

// Card and background swap palette entries between themes: dark puts kSurface on kBg, light puts
// kBg on kSurface.
ui::PackedColor CardColour() { return ui::IsDark() ? ui::P()[ui::kSurface] : ui::P()[ui::kBg]; }
ui::PackedColor BackgroundColour() { return ui::IsDark() ? ui::P()[ui::kBg] : ui::P()[ui::kSurface]; }

}  // namespace

void VyCallsView::Draw(platform::ui::ViewRect) {
    const platform::ui::ViewRect bounds = Bounds();
    const double w = bounds.width;
    const double h = bounds.height;
    const double m = margin_;
    const ui::Palette& p = ui::P();
    ui::FillSolid({0, 0, w, h}, BackgroundColour());
    ui::DrawLine({m, 26, w - m, 52}, "Calls", ui::FontRole::Heading, p[ui::kText], kLeft);
    ui::DrawLine({m, 58, w - m, 80}, "Call by VorlYN ID or choose a saved contact.", ui::FontRole::Small,
                 p[ui::kTextDim], kLeft);
    // Fitting the look here lets a theme change reach the ID field with the next repaint.
    ApplyFieldLook();
    if (wide_ || !contactsPage_) DrawDialCard();
    if (wide_ || contactsPage_) DrawContactsCard();
    if (!explanation_.empty()) {
        // Anchored to the bottom edge: in a pane 600 high the text box runs from 512 to 536.
        ui::DrawLine({m, h - 88, w - m, h - 64}, explanation_, ui::FontRole::Small, p[ui::kTextDim], ui::kTextWrap);
    }
}

void VyCallsView::DrawDialCard() const {
    const ui::Palette& p = ui::P();
    const ui::Rect& d = dialCard_;
    ui::FrameRoundRectAA(d, kCardRadius, CardColour(), p[ui::kDivider]);
    ui::DrawLine({d.left + 20, d.top + 18, d.right - 20, d.top + 44}, "Start a call", ui::FontRole::Heading,
                 p[ui::kText], kLeft);
    const platform::ui::ViewRect field = id_.Frame();
    // The frame reaches 2 beyond the field at the sides and 7 above and below; the field's own
    // background has the same inset colour, so the two look like one box.
    ui::FrameRoundRectAA({field.x - 2, field.y - 7, field.x + field.width + 2, field.y + field.height + 7}, kCardRadius,
                         p[ui::kInset], p[ui::kBorder]);
    const std::string digits = Digits();
    // Views the alias inside `contacts_` without copying it. Saved IDs have exactly nine digits,
    // so a partly typed ID matches none and the line stays empty. Among duplicate IDs the first
    // contact wins.
    std::string_view match;
    for (const AddressBook::Entry& contact : contacts_) {
        if (contact.deviceId == digits) {
            match = contact.alias;
            break;
        }
    }
    ui::DrawLine({d.left + 20, d.top + 109, d.right - 20, d.top + 128}, match, ui::FontRole::Small, p[ui::kAccent],
                 kLeft);
    ui::DrawLine({d.left + 20, d.top + 194, d.right - 20, d.top + 214}, "K E Y P A D", ui::FontRole::Caption,
                 p[ui::kTextMuted], kRight);
}

void VyCallsView::DrawContactsCard() const {
    const ui::Palette& p = ui::P();
    const ui::Rect& k = contactsCard_;
    // The heading and the count lie above the card's rectangle, whose top is the top of the first
    // row, so the layout has to leave at least 62 free there.
    ui::DrawLine({k.left, k.top - 62, k.right, k.top - 36}, "Contacts", ui::FontRole::Heading, p[ui::kText], kLeft);
    ui::DrawLine({k.left, k.top - 30, k.right, k.top - 10}, std::to_string(contacts_.size()) + " saved contacts",
                 ui::FontRole::Small, p[ui::kTextDim], kLeft);
    if (contacts_.empty()) {
        ui::DrawLine(k, "Save a contact in Devices to call them from here.", ui::FontRole::Body, p[ui::kTextMuted],
                     ui::kTextWrap);
        return;
    }
    for (std::size_t i = 0; i < contacts_.size(); ++i) {
        const AddressBook::Entry& contact = contacts_[i];
        // Rows start kContactRowHeight apart while each card is 76 high; the difference is the gap
        // between cards.
        const double r = k.top + kContactRowHeight * static_cast<double>(i);
        ui::FrameRoundRectAA({k.left, r, k.right, r + 76}, kCardRadius, CardColour(), p[ui::kDivider]);
        // A 42 by 42 square, which the corner radius of 21 turns into a circle; 17 above and below
        // centre it in the 76 high card.
        const ui::Rect avatar{k.left + 14, r + 17, k.left + 56, r + 59};
        ui::FillRoundRectAA(avatar, 21, p[ui::kAccentSoft]);
        ui::DrawLine(avatar, ContactInitials(contact.alias), ui::FontRole::Strong, p[ui::kAccent], kCentred);
        ui::DrawLine({k.left + 68, r + 16, k.right - 138, r + 40}, contact.alias, ui::FontRole::Strong, p[ui::kText],
                     kLeft);
        ui::DrawLine({k.left + 68, r + 42, k.right - 138, r + 62}, ui::GroupId(contact.deviceId), ui::FontRole::Small,
                     p[ui::kTextDim], kLeft);
    }
}

}  // namespace vorlyn::callspane
