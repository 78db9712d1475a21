/*
 * Derives the connect card, its button and the lobby's rectangles from the content area alone, so
 * painting and hit testing agree as long as they pass the same layout.
 */
#include "app/ui/connect_card_layout.h"

#include <algorithm>

namespace vorlyn::ui {

Rect ConnectCardRect(const DashboardLayout& layout) {
    const Rect& c = layout.content;
    const double cw = c.Width();
    const double ch = c.Height();
    const double width = std::clamp(cw - 64, 280.0, 430.0);
    const double left = c.left + (cw - width) / 2;
    // The card is 252 high; in a content area 600 high it starts (600 - 252) / 2 - 40 = 134 below
    // the top.
    const double top = c.top + std::max((ch - 252) / 2 - 40, 24.0);
    return {left, top, left + width, top + 252};
}

Rect ConnectCardButtonRect(const DashboardLayout& layout) {
    const Rect card = ConnectCardRect(layout);
    return {card.right - 116, card.bottom - 50, card.right - 20, card.bottom - 18};
}

LobbyLayout ComputeLobbyLayout(const DashboardLayout& layout) {
    const Rect& c = layout.content;
    const double mx = (c.left + c.right) / 2;
    const double ch = c.Height();
    const double w = std::clamp(c.Width() - 64, 320.0, 480.0);
    const double h0 = std::min(ch - 48, 460.0);
    const double top = c.top + std::max((ch - h0) / 2 - 24, 16.0);
    // Bottom of the 16:9 preview: it starts at top + 50 and is w - 40 wide, and 50 + 0.5625 * (w -
    // 40) is 27.5 + 0.5625 * w. With w = 480 the preview is 440 x 247.5.
    const double pb = top + 27.5 + 0.5625 * w;

    LobbyLayout lobby;
    // The lower buttons end at pb + 120, so pb + 136 keeps 16 below them even where a low content
    // area makes h0 too small.
    lobby.card = {mx - w / 2, top, mx + w / 2, std::max(top + h0, pb + 136)};
    lobby.title = {lobby.card.left + 20, top + 16, lobby.card.right - 20, top + 40};
    lobby.preview = {lobby.card.left + 20, top + 50, lobby.card.right - 20, pb};
    lobby.micButton = {lobby.card.left + 20, pb + 12, mx - 4, pb + 46};
    lobby.cameraButton = {mx + 4, pb + 12, lobby.card.right - 20, pb + 46};
    lobby.statusLine = {lobby.card.left + 20, pb + 56, lobby.card.right - 20, pb + 74};
    lobby.commitButton = {lobby.card.right - 170, pb + 86, lobby.card.right - 20, pb + 120};
    lobby.cancelButton = {lobby.card.right - 278, pb + 86, lobby.card.right - 178, pb + 120};
    return lobby;
}

}  // namespace vorlyn::ui
