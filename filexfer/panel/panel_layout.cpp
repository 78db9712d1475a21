/*
 * Stacks the view into bands: the header at the top, the transfers strip at the bottom, the key
 * bar directly above that, and the two panes in what remains. ComputeLayout has to place the
 * transfers first, because the key bar's y is taken from it and that y then bounds both PaneAt
 * calls and centers the prompt. Nothing is kept between calls, so equal bounds and job counts give
 * equal rects.
 */
#include "filexfer/panel/panel_layout.h"

#include <algorithm>
#include <cmath>

namespace vorlyn::files {

namespace {

PaneLayout PaneAt(double left, double right, double top, double keyBarY) {
    PaneLayout pane;
    const double contentLeft = left + 10;
    const double contentWidth = (right - 10) - contentLeft;
    const double listTop = top + 88;
    const double listHeight = std::max((keyBarY - 26) - 2 - listTop, 0.0);
    pane.frame = {left, top, right - left, std::max(keyBarY - top, 0.0)};
    pane.title = {contentLeft, top + 6, contentWidth, 22};
    pane.drivesButton = {right - 10 - 74, top + 6, 74, 22};
    pane.path = {contentLeft, top + 32, contentWidth, 28};
    pane.columns = {contentLeft, top + 66, contentWidth, 22};
    pane.list = {contentLeft, listTop, contentWidth, listHeight};
    pane.status = {contentLeft, keyBarY - 26, contentWidth, 22};
    pane.scrollbar = {contentLeft + contentWidth - 6, listTop, 6, listHeight};
    pane.modifiedX = (contentLeft + contentWidth) - std::min(contentWidth / 3, 128.0) - 8;
    pane.sizeX = pane.modifiedX - std::min(contentWidth / 5, 84.0);
    // A list 366 high holds 366 / 24 = 15 whole rows; a list squeezed to zero height still reports
    // 1.
    pane.visibleRows = std::max(static_cast<std::int32_t>(listHeight / kRowHeight), 1);
    return pane;
}

}  // namespace

LayoutRects ComputeLayout(ViewRect b, std::size_t jobRows) {
    LayoutRects l;
    l.bounds = b;
    l.header = {b.x, b.y, b.width, kHeaderHeight};
    // Two jobs take 40 + 2 * 38 = 116; four or more take 192.
    const double transfersHeight =
        jobRows == 0 ? 34 : 40 + 38 * static_cast<double>(std::min(jobRows, kMaxJobRows));
    l.transfers = {b.x, b.y + b.height - transfersHeight, b.width, transfersHeight};
    l.keyBar = {b.x, l.transfers.y - kKeyBarHeight, b.width, kKeyBarHeight};
    const double promptWidth = std::min(b.width - 40, 420.0);
    l.prompt = {b.x + b.width / 2 - promptWidth / 2, (b.y + kHeaderHeight + l.keyBar.y) / 2 - 85, promptWidth, 170};
    const double top = b.y + kHeaderHeight;
    // Both panes share this rounded edge, so an odd width leaves no gap between them.
    const double middle = std::floor(b.x + b.width / 2);
    l.panes[0] = PaneAt(b.x, middle, top, l.keyBar.y);
    l.panes[1] = PaneAt(middle, b.x + b.width, top, l.keyBar.y);
    return l;
}

double PanelButtonWidth(double labelWidth) { return std::max(std::ceil(labelWidth) + 22, 28.0); }

}  // namespace vorlyn::files
