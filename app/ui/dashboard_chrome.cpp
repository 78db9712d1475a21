/*
 * Paints the static part of the selected pane: first the background over the whole content area,
 * then the pane's cards, and on them the watermark, captions and messages. Every position comes
 * from the DashboardLayout passed in, apart from small offsets and one measured text width, so the
 * layout must already match the window size, the scroll offset and the settings category. Nothing
 * is remembered between calls; the counts and the meeting flag passed in decide which messages
 * appear.
 */
#include "app/ui/dashboard_chrome.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/prompt/group_id.h"
#include "app/ui/page_clip.h"
#include "app/ui/text.h"
#include "foundation/build_info.h"
#include "foundation/settings.h"
#include "platform/ui/draw/drawing_context.h"

namespace vorlyn::ui {

namespace {

// Used directly instead of through P(), so this colour does not follow the palette as the others
// here do.
constexpr PackedColor kCodeYellow = 0x30C4F4;
constexpr double kWatermarkOpacity = 0.65;

// Call it before drawing whatever lies on the card, as the surface would otherwise be painted over
// that content.
void Card(const Rect& rect) { FrameRoundRectAA(rect, 12, P()[kSurface], P()[kDivider]); }

void Caption(const Rect& rect, std::string_view text, double spacing) {
    DrawTrackedText(rect, text, FontRole::Caption, P()[kTextDim], spacing, kTextVCenter);
}

// The two heading lines hang from the content's top, not from the card: with content.top at 46
// they occupy 63 to 81 and 83 to 98, above the card, which starts at 112.
void DrawRemote(const DashboardLayout& l, int historyCount) {
    DrawLine({l.remoteCard.left, l.content.top + 17, l.remoteCard.right, l.content.top + 35}, "Quick Connect",
             FontRole::Heading, P()[kText], kTextVCenter);
    // The dash is written as its three UTF-8 bytes. A hex escape takes in every hex digit that
    // follows, so the space after \x94 also ends the escape.
    DrawLine({l.remoteCard.left, l.content.top + 37, l.remoteCard.right, l.content.top + 52},
             "Ultra-low latency support \xE2\x80\x94 without the sour.", FontRole::Small, P()[kTextDim], kTextVCenter);
    Card(l.remoteCard);
    Card(l.recentBox);
    DrawCitrusWatermark(l.recentBox, kWatermarkOpacity);
    Caption(l.dialLabel, "ENTER ID", 0.5);
    Caption(l.nameLabel, "YOUR NAME", 0.5);
    Caption(l.orgLabel, "ORGANIZATION", 0.5);
    Caption(l.recentLabel, "RECENT", 0.5);
    // The message takes the first row of the list's area, so it must give way as soon as there is
    // an entry to show.
    if (historyCount == 0) {
        const Rect& list = l.recentListFrame;
        DrawLine({list.left, list.top + 6, list.right, list.top + 32},
                 "Nothing yet - connections you make will appear here.", FontRole::Body, P()[kTextDim], kTextVCenter);
    }
}

// Shared by the History, Devices and Activity panes. The message needs both the empty flag and a
// text; Activity passes neither and so gets just the card, watermark and caption.
void DrawList(const DashboardLayout& l, std::string_view caption, std::string_view emptyMessage, bool empty) {
    Card(l.listBox);
    DrawCitrusWatermark(l.listBox, kWatermarkOpacity);
    Caption(l.listTitle, caption, 0.5);
    if (empty && !emptyMessage.empty()) {
        DrawLine({l.listArea.left, l.listArea.top + 6, l.listArea.right, l.listArea.top + 30}, emptyMessage,
                 FontRole::Small, P()[kTextDim], kTextVCenter);
    }
}

void DrawSettings(const DashboardLayout& l) {
    // Scrolling subtracts the offset from the cards' tops, so they can lie above the content area;
    // the clip keeps them from being painted over the tab strip.
    PageClip clip(l.content);
    // There is no test of the category here: SelectSettingsCategory moves the rectangles of the
    // other categories to about -10000, so their cards and texts are drawn out of sight.
    for (const Rect* card : {&l.recordingBox, &l.networkBox, &l.accessBox, &l.backgroundBox, &l.meetingsBox,
                             &l.appearanceBox, &l.chatSectionBox, &l.cameraBox, &l.microphoneBox}) {
        Card(*card);
    }
    if (!l.previewBox.Empty()) Card(l.previewBox);
    const auto note = [](const Rect& rect, std::string_view text, Slot colour) {
        DrawLine(rect, text, FontRole::Small, P()[colour], kTextVCenter);
    };
    Caption(l.recordingHeader, "SESSION RECORDING", 0.8);
    Caption(l.networkHeader, "NETWORK QUALITY PROFILE", 0.8);
    Caption(l.appearanceHeader, "APPEARANCE", 0.8);
    DrawLine(l.themeLabel, "Theme", FontRole::Body, P()[kText], kTextVCenter);
    note(l.themeNote, "Light, dark, or the same as the system.", kTextMuted);
    Caption(l.chatHeader, "CHAT", 0.8);
    note(l.chatNote, "Kept for 90 days, encrypted, on this computer only. The remote PC keeps nothing.", kTextDim);
    Caption(l.accessHeader, "ACCESS", 0.8);
    note(l.accessNote,
         "Without a password, every incoming connection waits for someone to accept it on this computer.", kTextDim);
    // Category 3 reuses the background header and box for the updates section, so the caption has
    // to change with it. The background note is not placed in that category and stays off screen.
    Caption(l.backgroundHeader, l.settingsCategory == 3 ? "UPDATES" : "BACKGROUND ACCESS", 0.8);
    note(l.backgroundNote,
         "Starting at login keeps this computer reachable without anyone opening VorlYn-Remote.", kTextDim);
    DrawTrackedText(l.versionLine, VersionLineText(), FontRole::Small, P()[kTextDim], 0.8, kTextCenter | kTextVCenter);
    Caption(l.meetingsHeader, "MEETINGS", 0.8);
    note(l.meetingsNote, "Enable calling, meetings, camera and microphone controls.", kTextDim);
    Caption(l.cameraHeader, "CAMERA", 0.8);
    Caption(l.microphoneHeader, "MICROPHONE", 0.8);
}

// The code shown is the device ID after GroupId, the same in both states. A live meeting gets a
// single line; otherwise the start and join cards are drawn.
void DrawMeetings(const DashboardLayout& l, std::string_view deviceId, bool meetingActive) {
    const std::string code = GroupId(std::string(deviceId));
    if (meetingActive) {
        constexpr std::string_view kLive = "Meeting live - guests join with this code:";
        DrawLine(l.liveText, kLive, FontRole::Small, P()[kTextDim], kTextVCenter);
        // The code follows the sentence on the same line, so the sentence is measured with the
        // font role it was drawn in. Changing one role without the other would make the texts
        // overlap or drift apart.
        const double width = MeasureTextWidth(kLive, FontRole::Small);
        DrawLine({l.liveText.left + width + 12, l.liveText.top, l.liveText.right, l.liveText.bottom}, code,
                 FontRole::Display, kCodeYellow, kTextVCenter);
        // The live line covers y 70 to 100 and the start header 82 to 96, so drawing the cards as
        // well would put one text over the other.
        return;
    }
    Card(l.startMeetingCard);
    Card(l.joinMeetingCard);
    DrawCitrusWatermark(l.joinMeetingCard, kWatermarkOpacity);
    Caption(l.startMeetingHeader, "START A MEETING", 0.8);
    Caption(l.joinMeetingHeader, "JOIN A MEETING", 0.8);
    const Rect& body = l.startMeetingBody;
    DrawLine({body.left, body.top, body.right, body.top + 22},
             "Share this code; guests join with it from their Meetings tab.", FontRole::Body, P()[kTextDim],
             kTextVCenter);
    // The body is 56 high, from 122 to 178: the sentence takes the first 22, and the code gets the
    // 32 left after a gap of 2.
    DrawLine({body.left, body.top + 24, body.right, body.bottom}, "Your meeting code:  " + code, FontRole::Display,
             kCodeYellow, kTextVCenter);
    // The setting is read on every paint, so switching it shows up at the next repaint without any
    // notification to this code.
    if (settings::CallFeaturesEnabled()) {
        DrawTrackedText(l.meetingsFootnote,
                        "Meetings are watch-only: everyone sees the presenter's screen, talks and shows camera. No "
                        "remote control.",
                        FontRole::Small, P()[kTextDim], 0, kTextWrap);
    } else {
        DrawTrackedText(l.meetingsFootnote,
                        "Meetings are OFF. Turn on \"Enable call features\" in Settings -> Meetings, then come back "
                        "here.",
                        FontRole::Small, kCodeYellow, 0, kTextWrap);
    }
}

// The rows scroll like the Settings page and need the same clip. Just their cards are drawn here.
void DrawPermissions(const DashboardLayout& l) {
    PageClip clip(l.content);
    for (const Rect* row : {&l.accessibilityRow, &l.screenRecordingRow, &l.fullDiskRow, &l.microphoneRow, &l.cameraRow}) {
        Card(*row);
    }
}

}  // namespace

std::string VersionLineText() {
    return fmt::format("Version {} (Build {})  \xE2\x80\xA2  {}", kVersionUtf8, kBuildNumber, kProductDomain);
}

// The fill has to come first because it covers the whole content area, including anything painted
// there before.
void DrawDashboardChrome(const DashboardLayout& layout, Pane pane, int historyCount, std::string_view deviceId,
                         bool meetingActive, int savedDeviceCount) {
    FillSolid(layout.content, P()[kBg]);
    // There is no default case, so a compiler that checks enum switches can point out a new Pane
    // value that has no painter.
    switch (pane) {
        case Pane::Remote: return DrawRemote(layout, historyCount);
        case Pane::History:
            return DrawList(layout, "CONNECTION HISTORY", "No connections recorded yet.", historyCount == 0);
        case Pane::Devices:
            return DrawList(layout, "SAVED DEVICES",
                            "No saved devices yet - use Add device to name one you connect to often.",
                            savedDeviceCount == 0);
        case Pane::Activity: return DrawList(layout, "LIVE ACTIVITY", {}, false);
        case Pane::Settings: return DrawSettings(layout);
        case Pane::Meetings: return DrawMeetings(layout, deviceId, meetingActive);
        case Pane::Permissions: return DrawPermissions(layout);
        // These panes get the background alone.
        case Pane::Calls:
        case Pane::Company: return;
    }
}

}  // namespace vorlyn::ui
