/*
 * Computes the frames of the calls pane from its width, minimum height and number of contacts.
 * LayOutCalls picks the margin and the wide or narrow form first, since the cards, and then the
 * controls inside them, are placed from those. The contact button functions take the finished
 * layout and find their row from the top of its contacts card.
 */
#include "calls/callspane/calls_layout.h"

#include <algorithm>

namespace vorlyn::callspane {

namespace {

constexpr double kDialCardHeight = 428;
constexpr double kCardGap = 28;
constexpr double kMinimumInnerWidth = 160;

double MarginFor(double width) {
    if (width < 540) return 18;
    if (width < 920) return 26;
    return 34;
}

double RowTop(const CallsLayout& layout, std::size_t index) {
    return layout.contactsCard.top + kContactRowHeight * static_cast<double>(index);
}

}  // namespace

CallsLayout LayOutCalls(double width, double minimumHeight, std::size_t contactCount) {
    CallsLayout l;
    const double m = l.margin = MarginFor(width);
    const double w = l.innerWidth = std::max(width - 2 * m, kMinimumInnerWidth);
    l.wide = width >= kWideFrom;
    // A width of 900 has margins of 26 and an inner width of 848, so the card is about 331 wide;
    // at 760 the share is only 276 and the minimum of 300 applies.
    const double c = l.cardWidth = l.wide ? std::clamp(0.39 * w, 300.0, 340.0) : w;
    const double t = l.cardTop = l.wide ? 88 : 134;

    l.dialCard = {m, t, m + c, t + kDialCardHeight};
    const double listTop = t + 80;
    // An empty list still gets the height of one row.
    const double rows = std::max(kContactRowHeight * static_cast<double>(contactCount), kContactRowHeight);
    l.contactsCard = {l.wide ? m + c + kCardGap : m, listTop, width - m, listTop + rows};
    const double h = l.height = std::max(minimumHeight, std::max(l.dialCard.bottom, l.contactsCard.bottom) + 24);

    l.idField = {m + 22, t + 62, c - 44, 38};
    l.voice = {m + 20, t + 132, c - 134, 50};
    l.video = {m + c - 104, t + 132, 84, 50};
    l.resume = {m, h - 60, w, 38};
    l.keypadTab = {m, 85, w / 2 - 4, 34};
    l.contactsTab = {m + w / 2 + 4, 85, w / 2 - 4, 34};

    // Three keys and two gaps of 12 leave at least 24 on either side: a card of 284 gets keys
    // about 70.7 wide, and from 300 on they stay at 76, centred.
    const double k = std::min((c - 72) / 3, 76.0);
    const double x0 = m + (c - 3 * k - 24) / 2;
    for (std::size_t i = 0; i < l.keys.size(); ++i) {
        l.keys[i] = {x0 + static_cast<double>(i % 3) * (k + 12), t + 222 + 48 * static_cast<double>(i / 3), k, 40};
    }
    return l;
}

platform::ui::ViewRect ContactVoiceFrame(const CallsLayout& layout, std::size_t index) {
    return {layout.contactsCard.right - 130, RowTop(layout, index) + 18, 70, 42};
}

platform::ui::ViewRect ContactVideoFrame(const CallsLayout& layout, std::size_t index) {
    return {layout.contactsCard.right - 50, RowTop(layout, index) + 18, 40, 42};
}

}  // namespace vorlyn::callspane
