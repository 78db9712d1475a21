/*
 * Computes the rectangles of every pane in one pass from the window size, the scroll offset and
 * the account title's width, whichever pane is selected; painting and hit testing then pick what
 * they need. The fill functions share one DashboardLayout and one set of columns, and the section
 * cards read a position that the settings step has written, so that order matters.
 * SelectSettingsCategory is a second step on a freshly computed layout: it parks the Settings
 * page's rectangles off screen and stacks those of one category from the page's top. It also
 * replaces the page height that limits scrolling.
 */
#include "app/ui/dashboard_layout.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "app/ui/tab_strip_layout.h"

namespace vorlyn::ui {

namespace {

// A parked rectangle lies far outside any window position, so it can be painted and hit-tested as
// usual without effect.
constexpr Rect kOffScreen{-10000, -10000, -9990, -9990};
// Space between two groups of a settings category, and also added once below the last one in the
// page height.
constexpr double kGroupGap = 26;

// The menu column is 240 wide and the tab strip 46 high. Other functions here repeat these numbers
// as literals, for example 256 as 240 + 16, so a change has to be made in all of them.
void FillFrame(DashboardLayout& l, double W, double H, double accountTitleWidth, bool signedIn) {
    l.menuColumn = {0, 46, 240, H};
    l.content = {240, 46, W, H};
    l.themeButton = ThemeButtonRect(W);
    l.loginButton = LoginButtonRectForTitleWidth(W, signedIn, accountTitleWidth);
}

// The footer is measured from the window's bottom and stays there as the height changes. The
// labels end before the small buttons on their row: the access code label at 172, refresh from 176
// to 198, copy from 202 to 224.
void FillFooter(DashboardLayout& l, double H) {
    l.idLabel = {16, H - 172, 194, H - 154};
    l.idValue = {16, H - 150, 224, H - 124};
    l.copyIdButton = {202, H - 174, 224, H - 152};
    l.accessCodeLabel = {16, H - 112, 172, H - 94};
    l.accessCodeValue = {16, H - 90, 224, H - 64};
    l.copyAccessCodeButton = {202, H - 114, 224, H - 92};
    l.refreshAccessCodeButton = {176, H - 114, 198, H - 92};
}

// The pane's content columns, shared by the panes below.
struct Columns {
    // Side margin, left edge, right edge, and the width between the edges, in window coordinates.
    double m, x0, x1, iw;
};

Columns ContentColumns(double W) {
    // The margin grows in steps with the content width: a window 1000 wide has 760 of content and
    // so a margin of 32, giving x0 = 272, x1 = 968 and iw = 696.
    const double m = W - 240 < 600 ? 24 : (W - 240 < 960 ? 32 : 44);
    const double x0 = 240 + m;
    // Keeps iw at 340 or more, since (580 + m) - (240 + m) = 340. In a narrower window the columns
    // stop shrinking and run past the right edge, instead of giving rectangles with negative
    // width.
    const double x1 = std::max(W - m, 580 + m);
    return {m, x0, x1, x1 - x0};
}

// Lays out the dial fields and the name fields side by side if there is room, otherwise one above
// the other, and puts the recent list below whichever ends lower.
void FillRemote(DashboardLayout& l, const Columns& c, double H) {
    const double x0 = c.x0, x1 = c.x1, iw = c.iw;
    const double sw = std::clamp(0.32 * (iw - 36), 190.0, 300.0);
    // The 56 is 18 of padding on both sides plus 20 between the columns. With iw = 696, sw is
    // 211.2 and 428.8 remain, enough for two columns; with sw at its minimum of 190 the switch
    // comes at iw = 578.
    const bool twoColumn = iw - sw - 56 >= 332;
    const double dw = twoColumn ? iw - sw - 56 : iw - 36;
    const double sx = twoColumn ? x1 - sw - 18 : x0 + 18;
    // In one column the name fields start at 231, which is 14 below the PIN row's end at 217; in
    // two columns they line up with the dial label at 130.
    const double sy = twoColumn ? 130 : 231;
    const double sideW = twoColumn ? sw : std::min(iw - 36, 340.0);
    // The 192 is the room for Connect and Disconnect, each 88 wide with a gap of 8 before it, so
    // the row ends exactly at dw until the minimum of 130 takes over.
    const double fw = std::clamp(dw - 192, 130.0, 320.0);
    // The show button adds a gap of 6 and a width of 58, so with 64 taken off it ends level with
    // the dial field above, unless the minimum of 90 applies.
    const double pw = std::max(fw - 64, 90.0);
    // The checkbox starts 76 after the PIN field and takes what is left of the column, up to 190.
    const double cbw = std::clamp(dw - pw - 76, 40.0, 190.0);
    // Lower end of the two columns: sy + 96 is where the organization field ends, 217 where the
    // PIN row ends. It is 226 with two columns and 327 with one.
    const double yc = std::max(sy + 96, 217.0);
    // The recent box starts at yc + 64, so this keeps it at least 120 high; in a low window it
    // runs below the bottom edge.
    const double yR = std::max(yc + 184, H - 20);

    l.dialLabel = {x0 + 18, 130, x0 + 18 + dw, 143};
    l.dialFieldFrame = {x0 + 18, 149, x0 + 18 + fw, 181};
    l.connectButton = {l.dialFieldFrame.right + 8, 149, l.dialFieldFrame.right + 96, 181};
    l.disconnectButton = {l.connectButton.right + 8, 149, l.connectButton.right + 96, 181};
    l.pinFieldFrame = {x0 + 18, 189, x0 + 18 + pw, 217};
    l.pinShowButton = {l.pinFieldFrame.right + 6, 189, l.pinFieldFrame.right + 64, 217};
    l.rememberCheckbox = {l.pinFieldFrame.right + 76, 189, l.pinFieldFrame.right + 76 + cbw, 217};
    // Menu rows must end above the footer, whose highest rectangle, the copy button, starts at H -
    // 174.
    l.menuRowsBottom = H - 184;
    l.remoteCard = {x0, 112, x1, yc + 18};
    l.nameLabel = {sx, sy, sx + sideW, sy + 13};
    l.nameFieldFrame = {sx, sy + 18, sx + sideW, sy + 44};
    l.orgLabel = {sx, sy + 52, sx + sideW, sy + 65};
    l.orgFieldFrame = {sx, sy + 70, sx + sideW, sy + 96};
    l.recentLabel = {x0, yc + 38, x1 - 32, yc + 56};
    l.clearRecentButton = {x1 - 22, yc + 36, x1, yc + 58};
    l.recentBox = {x0, yc + 64, x1, yR};
    l.recentListFrame = {x0 + 12, yc + 72, x1 - 12, yR - 8};
}

void FillLists(DashboardLayout& l, const Columns& c, double H) {
    const double x0 = c.x0, x1 = c.x1;
    // The list box starts at 108, so 228 keeps it at least 120 high.
    const double yL = std::max(H - 20, 228.0);
    l.listTitle = {x0, 76, x1 - 32, 92};
    l.clearHistoryButton = {x1 - 22, 73, x1, 95};
    l.listBox = {x0, 108, x1, yL};
    l.listArea = {x0 + 12, 116, x1 - 12, yL - 8};
    // The device buttons stand left of the clear button's place with gaps of 8, so the three
    // rectangles do not overlap.
    l.addDeviceButton = {x1 - 112, 73, x1 - 30, 97};
    l.removeDeviceButton = {x1 - 202, 73, x1 - 120, 97};
}

// Places the whole page as one long column with S taken off every y, so a larger offset moves it
// up. Positions from the automatic updates row down hang from yU, which already contains the
// offset; subtracting S from them again would scroll them twice as fast.
void FillSettings(DashboardLayout& l, const Columns& c, double S) {
    const double x0 = c.x0, x1 = c.x1, iw = c.iw;
    // Caps a control's wanted width at the card's inner width, 20 less on both sides.
    const auto w = [&](double n) { return std::min(iw - 40, n); };
    const bool narrowSettings = iw - 40 < 460;
    // With less than 460 of inner width the automatic updates option does not fit beside the check
    // button and gets its own row 38 lower, 514 instead of 476. Everything hung from yU moves down
    // with it.
    const double yU = (narrowSettings ? 514 : 476) - S;
    const double tw = std::min(iw / 2, 200.0);

    l.networkHeader = {x0, 118 - S, x1, 132 - S};
    l.networkProfileButton = {x0 + 20, 158 - S, x0 + 20 + w(420), 188 - S};
    l.accessHeader = {x0, 232 - S, x1, 246 - S};
    l.passwordButton = {x0 + 20, 272 - S, x0 + 20 + w(340), 302 - S};
    l.accessNote = {x0 + 20, 310 - S, x1 - 20, 326 - S};
    l.backgroundHeader = {x0, 370 - S, x1, 384 - S};
    l.installButton = {x0 + 20, 410 - S, x0 + 20 + w(280), 440 - S};
    // Same corner as the install button; the hit test chooses between them by the execution mode.
    l.uninstallButton = {x0 + 20, 410 - S, x0 + 20 + w(200), 440 - S};
    l.backgroundNote = {x0 + 20, 448 - S, x1 - 20, 464 - S};
    l.checkUpdatesFrame = {x0 + 20, 476 - S, x0 + 20 + w(220), 506 - S};
    l.automaticUpdatesFrame = {narrowSettings ? x0 + 20 : x0 + 32 + w(220), yU, x1 - 20, yU + 30};
    l.updateActionFrame = {x0 + 20, yU + 38, x0 + 20 + w(220), yU + 68};
    l.versionLine = {x0, yU + 100, x1, yU + 118};
    l.meetingsHeader = {x0, yU + 328, x1, yU + 342};
    l.callFeaturesToggle = {x0 + 20, yU + 368, x0 + 20 + w(360), yU + 398};
    l.meetingsNote = {x0 + 20, yU + 406, x1 - 20, yU + 422};
    l.appearanceHeader = {x0, yU + 466, x1, yU + 480};
    l.appearanceBox = {x0, yU + 488, x1, yU + 552};
    l.themeLabel = {x0 + 20, yU + 502, x1 - 36 - tw, yU + 518};
    l.themeNote = {x0 + 20, yU + 520, x1 - 36 - tw, yU + 536};
    l.themeDropdown = {x1 - 20 - tw, yU + 505, x1 - 20, yU + 535};
    l.chatHeader = {x0, yU + 578, x1, yU + 592};
    l.chatSectionBox = {x0, yU + 600, x1, yU + 690};
    l.chatHistoryToggle = {x0 + 20, yU + 618, x0 + 20 + w(300), yU + 648};
    l.chatNote = {x0 + 20, yU + 656, x1 - 20, yU + 672};
    l.cameraHeader = {x0, yU + 716, x1, yU + 730};
    l.cameraDropdown = {x0 + 20, yU + 756, x0 + 20 + w(420), yU + 786};
    l.cameraToggle = {x0 + 20, yU + 796, x0 + 170, yU + 826};
    l.microphoneHeader = {x0, yU + 870, x1, yU + 884};
    l.microphoneDropdown = {x0 + 20, yU + 910, x0 + 20 + w(420), yU + 940};
    l.microphoneToggle = {x0 + 20, yU + 950, x0 + 170, yU + 980};
    l.testCameraButton = {x0 + 180, yU + 796, x0 + 300, yU + 826};
    l.testMicrophoneButton = {x0 + 180, yU + 950, x0 + 300, yU + 980};
    l.micLevelMeter = {x0 + 20, yU + 990, x0 + 20 + w(360), yU + 1006};
    l.cameraPreviewFrame = {x0 + 20, yU + 1068, x0 + 340, yU + 1308};
    // Adding S back removes the offset hidden in yU, so the height does not change while
    // scrolling. SelectSettingsCategory overwrites it with the height of one category.
    l.settingsContentHeight = yU + S + 1234;
}

// This pane does not scroll. Both sets of rectangles are filled, the start and join cards and the
// live bar with its room, although they overlap; the meeting state decides which set is used.
void FillMeetings(DashboardLayout& l, const Columns& c, double W, double H) {
    const double x0 = c.x0, x1 = c.x1;
    l.startMeetingHeader = {x0, 82, x1, 96};
    l.startMeetingBody = {x0 + 20, 122, x1 - 20, 178};
    l.newMeetingButton = {x0 + 20, 190, x0 + 200, 220};
    l.joinMeetingHeader = {x0, 264, x1, 278};
    l.meetingCodeFrame = {x0 + 20, 304, x0 + 240, 334};
    l.joinMeetingButton = {x0 + 250, 304, x0 + 350, 334};
    l.meetingsFootnote = {x0 + 20, 342, x1 - 20, 374};
    l.liveBar = {256, 70, W - 16, 100};
    l.liveText = {256, 70, W - 302, 100};
    l.copyCodeButton = {W - 286, 70, W - 176, 100};
    l.endMeetingButton = {W - 166, 70, W - 16, 100};
    l.meetingRoomFrame = {256, 112, W - 16, H - 16};
}

// Each box begins 18 above its first control and ends 18 below its last: the network button spans
// 158 to 188 and its box 140 to 206. Moving a control means moving its box as well.
void FillSectionCards(DashboardLayout& l, const Columns& c, double S) {
    const double x0 = c.x0, x1 = c.x1;
    // Recovers the anchor of the lower sections, narrow shift and scroll offset included, so
    // FillSettings must have run on this layout first.
    const double yU = l.automaticUpdatesFrame.top;
    l.networkBox = {x0, 140 - S, x1, 206 - S};
    l.accessBox = {x0, 254 - S, x1, 344 - S};
    l.backgroundBox = {x0, 392 - S, x1, yU + 86};
    l.meetingsBox = {x0, yU + 350, x1, yU + 440};
    l.cameraBox = {x0, yU + 738, x1, yU + 844};
    l.microphoneBox = {x0, yU + 892, x1, yU + 1024};
    l.previewBox = {x0, yU + 1050, x1, yU + 1326};
    l.startMeetingCard = {x0, 104, x1, 238};
    l.joinMeetingCard = {x0, 286, x1, 392};
}

void FillPermissions(DashboardLayout& l, const Columns& c, double S) {
    const double x0 = c.x0, x1 = c.x1;
    // The sub tabs leave out S and so stay in place while the page scrolls under them.
    l.settingsTab = {x0, 62, x0 + 150, 94};
    l.permissionsTab = {x0 + 158, 62, x0 + 318, 94};
    l.permissionsTitle = {x0, 118 - S, x1 - 327, 148 - S};
    l.refreshPermissionsButton = {x1 - 313, 118 - S, x1 - 193, 148 - S};
    l.openAllPermissionsButton = {x1 - 185, 118 - S, x1, 148 - S};
    l.permissionsNote = {x0, 156 - S, x1, 172 - S};
    // Rows are 96 high and repeat every 110, so row 2 spans 408 to 504 before scrolling. Buttons
    // start 52 below their row's top.
    const auto row = [&](int k) { return Rect{x0, 188 + 110.0 * k - S, x1, 284 + 110.0 * k - S}; };
    const auto button = [&](int k) { return Rect{x1 - 372, 240 + 110.0 * k - S, x1 - 157, 270 + 110.0 * k - S}; };
    l.accessibilityRow = row(0);
    l.screenRecordingRow = row(1);
    l.fullDiskRow = row(2);
    l.microphoneRow = row(3);
    l.cameraRow = row(4);
    l.accessibilityButton = button(0);
    l.screenRecordingButton = button(1);
    l.microphonePermissionButton = button(3);
    l.cameraPermissionButton = button(4);
    // On the same height as button(2) would be, 408 + 52 = 460, but 143 further right, so it is
    // written out instead.
    l.fullDiskButton = {x1 - 229, 460 - S, x1 - 14, 490 - S};
    l.permissionsContentHeight = 620;
}

// The Settings page's rectangles that a category shows or hides (not the page height).
constexpr std::size_t kSettingsPageRects = 46;
using SavedRects = std::array<Rect, kSettingsPageRects>;

// The position in this table is also the index into SavedRects. A rectangle missing here would not
// be hidden with the others, and PlaceGroup would read past the array when looking it up. Raise
// kSettingsPageRects together with the list, because unfilled entries would be null member
// pointers.
std::array<Rect DashboardLayout::*, kSettingsPageRects> SettingsPageRects() {
    using L = DashboardLayout;
    return {&L::networkHeader,      &L::networkProfileButton, &L::accessHeader,       &L::passwordButton,
            &L::accessNote,         &L::backgroundHeader,     &L::installButton,      &L::uninstallButton,
            &L::backgroundNote,     &L::checkUpdatesFrame,    &L::automaticUpdatesFrame, &L::updateActionFrame,
            &L::versionLine,        &L::meetingsHeader,       &L::callFeaturesToggle, &L::meetingsNote,
            &L::appearanceHeader,   &L::appearanceBox,        &L::themeLabel,         &L::themeNote,
            &L::themeDropdown,      &L::chatHeader,           &L::chatSectionBox,     &L::chatHistoryToggle,
            &L::chatNote,           &L::cameraHeader,         &L::cameraDropdown,     &L::cameraToggle,
            &L::microphoneHeader,   &L::microphoneDropdown,   &L::microphoneToggle,   &L::testCameraButton,
            &L::testMicrophoneButton, &L::micLevelMeter,      &L::cameraPreviewFrame, &L::networkBox,
            &L::accessBox,          &L::backgroundBox,        &L::meetingsBox,        &L::cameraBox,
            &L::microphoneBox,      &L::previewBox,           &L::recordingHeader,    &L::recordingBox,
            &L::recordingFolderFrame, &L::recordingAskFrame};
}

using Group = std::initializer_list<Rect DashboardLayout::*>;

// Moves the group so that its top is at the cursor; returns the cursor for the next group.
double PlaceGroup(DashboardLayout& l, const SavedRects& saved, Group group, double cursor, double& lastBottom) {
    // The group must not be empty and its members must be in the table. Spacing inside the group
    // and horizontal positions are kept, as the same vertical shift is applied to every member.
    const auto all = SettingsPageRects();
    auto savedOf = [&](Rect DashboardLayout::*member) -> const Rect& {
        return saved[std::find(all.begin(), all.end(), member) - all.begin()];
    };
    double top = savedOf(*group.begin()).top;
    double bottom = savedOf(*group.begin()).bottom;
    for (auto member : group) {
        top = std::min(top, savedOf(member).top);
        bottom = std::max(bottom, savedOf(member).bottom);
    }
    // With no scrolling, the access group spans 232 to 344. At a cursor of 118 the shift is -114,
    // so it ends at 230 and the next group starts at 256.
    const double shift = cursor - top;
    for (auto member : group) {
        // The saved copy is moved because the layout's own rectangle is already parked off screen.
        Rect moved = savedOf(member);
        moved.top += shift;
        moved.bottom += shift;
        l.*member = moved;
    }
    // Reported without the gap, so that the caller can work out the page height from the last
    // group's real end.
    lastBottom = bottom + shift;
    return lastBottom + kGroupGap;
}

}  // namespace

DashboardLayout ComputeDashboardForTitleWidth(double width, double height, double settingsScrollY, bool signedIn,
                                              double accountTitleWidth) {
    // Starts with zeroed rectangles. The recording section is not filled below and stays that way
    // until SelectSettingsCategory handles it.
    DashboardLayout l{};
    const Columns columns = ContentColumns(width);
    FillFrame(l, width, height, accountTitleWidth, signedIn);
    FillFooter(l, height);
    FillRemote(l, columns, height);
    FillLists(l, columns, height);
    FillSettings(l, columns, settingsScrollY);
    FillMeetings(l, columns, width, height);
    // Must come after FillSettings, whose automatic updates row it reads.
    FillSectionCards(l, columns, settingsScrollY);
    FillPermissions(l, columns, settingsScrollY);
    return l;
}

// Measures the account title and leaves the rest to the variant above, which needs no text
// measurement.
DashboardLayout ComputeDashboard(double width, double height, double settingsScrollY, bool signedIn,
                                 std::string_view accountLabel) {
    return ComputeDashboardForTitleWidth(width, height, settingsScrollY, signedIn,
                                         AccountTitleWidth(signedIn, accountLabel));
}

// Call it once on a newly computed layout. A second call would take the off-screen positions left
// by the first one as the originals.
void SelectSettingsCategory(DashboardLayout& l, int category) {
    using L = DashboardLayout;
    // Values outside 0 to 3 go to the nearest category, so -1 shows category 0 and 7 shows
    // category 3.
    const int c = std::clamp(category, 0, 3);
    l.settingsCategory = c;
    // Read before the header is parked. It contains the scroll offset, so the stacked groups still
    // scroll with the page.
    const double pageTop = l.networkHeader.top;

    // Group adjustments that depend on the rectangles as computed.
    if (c == 1) l.backgroundBox.bottom = l.backgroundNote.bottom + 18;
    // Pulls the header and the box's top down to the check button. Left at their places above the
    // install button, they would make the group taller by the space of controls that this category
    // does not show.
    if (c == 3) {
        const double checkTop = l.checkUpdatesFrame.top;
        l.backgroundHeader.top = checkTop - 40;
        l.backgroundHeader.bottom = checkTop - 26;
        l.backgroundBox.top = checkTop - 18;
    }

    // Saves and parks in one pass, so whatever the chosen category does not place again remains
    // hidden.
    const auto all = SettingsPageRects();
    SavedRects saved;
    for (std::size_t i = 0; i < all.size(); ++i) {
        saved[i] = l.*all[i];
        l.*all[i] = kOffScreen;
    }

    double cursor = pageTop;
    double lastBottom = pageTop;
    switch (c) {
        case 0: {
            cursor = PlaceGroup(l, saved, {&L::networkHeader, &L::networkProfileButton, &L::networkBox}, cursor,
                                lastBottom);
            cursor = PlaceGroup(l, saved,
                                {&L::appearanceHeader, &L::appearanceBox, &L::themeLabel, &L::themeNote,
                                 &L::themeDropdown},
                                cursor, lastBottom);
            cursor = PlaceGroup(l, saved, {&L::chatHeader, &L::chatSectionBox, &L::chatHistoryToggle, &L::chatNote},
                                cursor, lastBottom);
            // The recording rectangles have no earlier position to shift, so they are built here
            // at the cursor, with margins taken from the content's edges instead of the columns.
            const double y = cursor;
            l.recordingHeader = {l.content.left + 20, y, l.content.right - 20, y + 14};
            l.recordingBox = {l.content.left + 20, y + 22, l.content.right - 20, y + 130};
            l.recordingFolderFrame = {l.content.left + 40, y + 38, l.content.right - 40, y + 68};
            l.recordingAskFrame = {l.content.left + 40, y + 82, l.content.right - 40, y + 112};
            // No PlaceGroup call records this section's end, and without this line the page height
            // would stop at the chat group.
            lastBottom = l.recordingBox.bottom;
            break;
        }
        case 1:
            cursor = PlaceGroup(l, saved, {&L::accessHeader, &L::passwordButton, &L::accessNote, &L::accessBox},
                                cursor, lastBottom);
            // The returned cursor is dropped because this is the last group; lastBottom is still
            // updated through the reference.
            PlaceGroup(l, saved,
                       {&L::backgroundHeader, &L::installButton, &L::uninstallButton, &L::backgroundNote,
                        &L::backgroundBox},
                       cursor, lastBottom);
            break;
        case 2:
            cursor = PlaceGroup(l, saved,
                                {&L::meetingsHeader, &L::callFeaturesToggle, &L::meetingsNote, &L::meetingsBox},
                                cursor, lastBottom);
            cursor = PlaceGroup(l, saved,
                                {&L::cameraHeader, &L::cameraDropdown, &L::cameraToggle, &L::testCameraButton,
                                 &L::cameraBox},
                                cursor, lastBottom);
            cursor = PlaceGroup(l, saved,
                                {&L::microphoneHeader, &L::microphoneDropdown, &L::microphoneToggle,
                                 &L::testMicrophoneButton, &L::micLevelMeter, &L::microphoneBox},
                                cursor, lastBottom);
            PlaceGroup(l, saved, {&L::cameraPreviewFrame, &L::previewBox}, cursor, lastBottom);
            break;
        // After the clamp this is category 3. Its last member is the version line, which lies
        // below the box and so decides where the page ends.
        default:
            PlaceGroup(l, saved,
                       {&L::backgroundHeader, &L::backgroundBox, &L::checkUpdatesFrame, &L::automaticUpdatesFrame,
                        &L::updateActionFrame, &L::versionLine},
                       cursor, lastBottom);
            break;
    }
    // A difference of two scrolled positions, so the offset cancels out. For category 3 in a wide
    // window the group ends at 276 with its top at 118, giving 158 + 26 = 184.
    l.settingsContentHeight = (lastBottom - pageTop) + kGroupGap;
    // The sub tabs are not in the table and are resized for every category: Permissions becomes
    // 134 wide at the right, and Settings stretches to 12 before it.
    l.settingsTab.right = l.content.right - 166;
    l.permissionsTab = {l.content.right - 154, 62, l.content.right - 20, 94};
}

}  // namespace vorlyn::ui
