/*
 * Computes every rectangle of the room from the bounds and a RoomInputs, without drawing or
 * keeping state, so painting and hit testing can work from the same numbers. ComputeRoomLayout
 * sets the bar first, then the rail that ends at the bar's top, and gives what is left to the
 * stage and its tiles. A control that does not apply keeps its empty default rect, which is how
 * callers see that it is absent. y grows downwards.
 */
#include "calls/meetingroom/room_layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "app/ui/fonts.h"
#include "app/ui/text.h"

namespace vorlyn::meetingroom {

namespace {

using ui::Rect;

constexpr double kMeetingBarHeight = 56;
constexpr double kCallBarHeight = 94;
constexpr double kButtonHeight = 36;
constexpr double kWideRoom = 640;
constexpr double kRailMaxWidth = 360;
constexpr std::size_t kChatRowsShown = 3;

bool IsDirectCall(const RoomInputs& in) { return in.kind == call::ConversationKind::DirectCall; }

// The first participant flagged as self, or null while the list has none.
const call::ParticipantInfo* LocalParticipant(const std::vector<call::ParticipantInfo>& participants) {
    const auto found = std::ranges::find_if(participants, &call::ParticipantInfo::isSelf);
    return found == participants.end() ? nullptr : &*found;
}

struct ShareCaption {
    std::string_view wide;
    std::string_view narrow;
};

ShareCaption ShareCaptionOf(const RoomInputs& in) {
    const call::ParticipantInfo* local = LocalParticipant(in.participants);
    // The test against kNobody keeps a room without a presenter from ever matching. Presenting is
    // checked first, so it wins over a request still marked as sent.
    if (local != nullptr && in.presenter != kNobody && in.presenter == local->id) return {"Stop sharing", "Stop"};
    if (!in.hostSide && local != nullptr && local->shareRequested) return {"Request sent", "Asked"};
    return {"Share screen", "Share"};
}

// The count is hidden while the chat is open. 99 unread gives "Chat (99)", 100 gives "Chat (99+)".
std::string ChatCaption(const RoomInputs& in) {
    if (in.chatOpen || in.unreadChat == 0) return "Chat";
    if (in.unreadChat <= 99) return "Chat (" + std::to_string(in.unreadChat) + ")";
    return "Chat (99+)";
}

std::string EndCaption(const RoomInputs& in) {
    if (IsDirectCall(in)) return "End call";
    return in.hostSide ? "End meeting" : "Leave";
}

double ToggleWidth(std::string_view caption) {
    // 40 points of padding around the caption, and never narrower than 56.
    return std::max(ui::MeasureTextWidth(caption, ui::FontRole::Body) + 40, 56.0);
}

// The meeting's bar: the five toggles centred in the room left of the end button, shrunk when they do not fit.
void PlaceMeetingBar(const Rect& bounds, const RoomInputs& in, RoomLayout& layout) {
    const double width = bounds.right - bounds.left;
    const ShareCaption share = ShareCaptionOf(in);
    const std::string chat = ChatCaption(in);
    const std::string end = EndCaption(in);
    const double endWidth = ui::ButtonWidth(end, false);
    const auto widthsWith = [&](std::string_view shareCaption) {
        return std::array<double, 5>{ToggleWidth("Mic"), ToggleWidth("Camera"), ToggleWidth(shareCaption),
                                     ToggleWidth(chat), ToggleWidth("People")};
    };
    const auto fits = [&](const std::array<double, 5>& w) {
        // The fixed 24 + 40 equals the spacing used below: 12 at the left, four gaps of 8, 8
        // before the end button and 12 at the right, 64 in all. Changing one side calls for
        // changing the other.
        return w[0] + 24 + w[1] + w[2] + w[3] + w[4] + 40 + endWidth <= width;
    };
    std::string_view shareCaption = share.wide;
    std::array<double, 5> widths = widthsWith(share.wide);
    if (!fits(widths)) {
        const std::array<double, 5> narrow = widthsWith(share.narrow);
        // The short caption is used only if it makes the row fit. If even that is too wide, the
        // long one stays and the buttons are shrunk instead.
        if (fits(narrow)) {
            shareCaption = share.narrow;
            widths = narrow;
        }
    }
    layout.labels = {"Mic", "Camera", std::string(shareCaption), chat, "People", end};

    const double top = layout.bar.top + (layout.bar.bottom - layout.bar.top - kButtonHeight) / 2;
    // The limits at bounds.left keep the button from starting outside a room narrower than itself.
    layout.endButton = {std::max(bounds.left, bounds.right - 12 - endWidth), top, std::max(bounds.left, bounds.right - 12),
                        top + kButtonHeight};
    const double lo = bounds.left + 12;
    // Never below lo, as std::clamp requires its lower limit not to exceed the upper one.
    const double hi = std::max(lo, layout.endButton.left - 8);
    const double avail = std::max(0.0, layout.endButton.left - 8 - lo);
    const auto sumOf = [](const std::array<double, 5>& w) { return w[0] + w[1] + w[2] + w[3] + w[4] + 32; };
    double sum = sumOf(widths);
    if (sum > avail && sum > 0) {
        // Shrinks in proportion, but to no less than 34 each, so the row can still come out wider
        // than avail. The clamping to lo and hi below then cuts the last buttons short, down to
        // nothing if need be.
        for (double& w : widths) w = std::max(avail * w / sum, 34.0);
        sum = sumOf(widths);
    }
    double x = lo + std::max(0.0, (avail - sum) / 2);
    Rect* const buttons[] = {&layout.micButton, &layout.cameraButton, &layout.shareButton, &layout.chatButton,
                             &layout.peopleButton};
    for (std::size_t i = 0; i < 5; ++i) {
        *buttons[i] = {std::clamp(x, lo, hi), top, std::clamp(x + widths[i], lo, hi), top + kButtonHeight};
        x += widths[i] + 8;
    }
}

// Works downwards from the rail's top and upwards from the bar; the messages get the space
// between. It reads layout.rail and layout.bar, so both must be set before.
void PlaceChatRail(const Rect& bounds, const RoomInputs& in, double railWidth, RoomLayout& layout) {
    const double x = layout.rail.left + 12;
    const double right = bounds.right - 12;
    double y = layout.rail.top + 50;
    if (in.hostSide) {
        const double mid = (x + right) / 2;
        layout.chatEveryone = {x, y, mid - 3, y + 30};
        layout.chatHostOnly = {mid + 3, y, right, y + 30};
        // The 30-point switch and a gap of 12.
        y += 42;
    }
    std::vector<const call::ParticipantInfo*> others;
    for (const call::ParticipantInfo& p : in.participants) {
        if (!p.isSelf) {
            others.push_back(&p);
        } else if (!in.hostSide && !p.chatAllowed) {
            // Only a guest can be blocked; on the host side the flag stays false whatever
            // chatAllowed says.
            layout.selfChatBlocked = true;
        }
    }
    const double inputBottom = layout.bar.top - 12;
    const double inputTop = inputBottom - 60;
    // Counts the 44-point rows that fit while 150 points stay free for messages. With 250 between
    // y and the input, (250 - 150) / 44 gives 2. The value is signed because a short rail makes it
    // negative, which the clamp turns into 0.
    const auto fitting = static_cast<long long>(std::trunc((inputTop - y - 150) / 44));
    const auto rows = static_cast<std::size_t>(std::clamp<long long>(fitting, 0, static_cast<long long>(others.size())));
    const std::size_t shown = std::min(rows, kChatRowsShown);
    for (std::size_t i = 0; i < shown; ++i) {
        ChatPerson person;
        person.id = others[i]->id;
        person.row = {x, y, right, y + 40};
        // The host, id 0, gets no chat toggle. The mute button then moves right into the free
        // place, ending 18 from the edge instead of 112.
        if (in.hostSide && person.id != 0) person.chatToggle = {bounds.right - 106, y + 6, bounds.right - 18, y + 34};
        const double e = IsEmpty(person.chatToggle) ? bounds.right - 18 : bounds.right - 112;
        person.muteButton = {e - 72, y + 6, e, y + 34};
        layout.chatPeople.push_back(person);
        y += 44;
    }
    // With no room for even one row, the line leading to the others is dropped too.
    if (rows > 0) {
        if (shown < others.size()) {
            layout.moreLine = {x, y, right, y + 22};
            y += 24;
        }
        y += 6;
    }
    layout.chatListTop = y;
    // A quarter of the rail, held between 48 and 64: a rail 200 wide gives 50, one 360 wide gives
    // 64.
    const double sendWidth = std::min(std::max(railWidth / 4, 48.0), 64.0);
    layout.sendButton = {right - sendWidth, inputTop, right, inputBottom};
    layout.chatEdit = {x, inputTop, right - sendWidth - 8, inputBottom};
    layout.messages = {x, y + 4, right, inputTop - 8};
}

// Rows are placed for everybody, including those scrolled out of the rail, so a row's rect can lie
// above or below it.
void PlacePeoplePanel(const Rect& bounds, const RoomInputs& in, RoomLayout& layout) {
    double y = layout.rail.top + 52 - in.peopleScroll;
    const double x0 = layout.rail.left + 12;
    const double x1 = bounds.right - 12;
    for (const call::ParticipantInfo& p : in.participants) {
        // The host's answer buttons need 46 more points. Someone else asking to share gets a row
        // of 100 + 46 = 146, and the next one starts 154 further down.
        const double extra = in.hostSide && p.shareRequested && p.id != 0 ? 46 : 0;
        const double h = (p.isSelf ? 64 : 100) + extra;
        PersonControl row;
        row.id = p.id;
        row.isSelf = p.isSelf;
        row.row = {x0, y, x1, y + h};
        if (!p.isSelf) {
            const double a = y + 14;
            double r = x1 - 12;
            if (in.hostSide) {
                row.menuButton = {r - 34, a + 2, r, a + 30};
                // Makes way for the 34-point menu button and a gap of 6, so the mute button sits
                // further left for the host.
                r -= 40;
            }
            row.muteButton = {r - 78, a + 2, r, a + 30};
            row.volumeSlider = {x0 + 76, a + 50, x1 - 58, a + 66};
        }
        if (extra > 0) {
            row.allowButton = {x1 - 88, y + h - 40, x1 - 12, y + h - 12};
            row.denyButton = {x1 - 164, y + h - 40, x1 - 96, y + h - 12};
        }
        layout.personControls.push_back(row);
        // Summed apart from y, which includes the scroll offset; ScrollWheel takes its limit from
        // this total.
        layout.peopleContentHeight += h + 8;
        y += h + 8;
    }
}

// The direct call's bar: seven equal slots, the audio slot without a caption.
void PlaceCallBar(const Rect& bounds, const RoomInputs& in, RoomLayout& layout) {
    const double width = bounds.right - bounds.left;
    layout.bar = {bounds.left, bounds.bottom - kCallBarHeight, bounds.right, bounds.bottom};
    // A room 800 wide would allow 109.7 a slot, so the cap of 86 applies and the 602-point row
    // starts at 99. At 360 wide each slot is 46.9, of which the button takes 36.9.
    const double slot = std::min((width - 32) / 7, 86.0);
    const double x = bounds.left + std::max(0.0, (width - 7 * slot) / 2);
    Rect* const slots[] = {&layout.micButton,    &layout.cameraButton, &layout.shareButton, &layout.chatButton,
                           &layout.peopleButton, &layout.audioButton,  &layout.endButton};
    for (std::size_t i = 0; i < 7; ++i) {
        *slots[i] = {x + static_cast<double>(i) * slot + 5, layout.bar.top + 10,
                     x + static_cast<double>(i + 1) * slot - 5, bounds.bottom - 12};
    }
    layout.labels = {"Mute", "Camera", in.remoteActive ? "Sharing paused" : std::string(ShareCaptionOf(in).wide),
                     "Chat", "Add people", "End call"};
}

// Gives the shared picture the stage, less a strip of tiles along the bottom when the stage is
// high enough.
void PlacePresentation(const Rect& stage, std::size_t shown, RoomLayout& layout) {
    double strip = std::min(std::max((stage.bottom - stage.top) / 4, 0.0), 120.0);
    // A quarter of the height under 56 means a stage lower than 224; the strip is then dropped and
    // no tiles are placed.
    if (strip < 56) strip = 0;
    double presentationBottom = stage.bottom - 6;
    if (strip > 0) {
        layout.filmstrip = {stage.left + 12, stage.bottom - strip - 6, stage.right - 12, stage.bottom - 6};
        presentationBottom = layout.filmstrip.top - 8;
    }
    layout.presentation = {stage.left + 12, stage.top + 6, stage.right - 12, presentationBottom};
    if (IsEmpty(layout.presentation)) layout.presentation = {};
    if (strip <= 0) return;
    const double height = layout.filmstrip.bottom - layout.filmstrip.top;
    const double width = height * 16 / 9;
    const double stripWidth = layout.filmstrip.right - layout.filmstrip.left;
    // The added 8 offsets the gap that the last tile does not need. A strip 776 wide and 120 high
    // has tiles 213.3 wide: 784 / 221.3 = 3.5, so 3 fit and later participants get no tile.
    const auto fit = static_cast<std::size_t>(std::max((stripWidth + 8) / (width + 8), 0.0));
    const std::size_t count = std::min(shown, fit);
    const double used = static_cast<double>(count) * width + (static_cast<double>(count) - 1) * 8;
    double x = layout.filmstrip.left + std::max(0.0, (stripWidth - used) / 2);
    for (std::size_t j = 0; j < count; ++j) {
        layout.tiles.push_back({x, layout.filmstrip.top, x + width, layout.filmstrip.bottom});
        x += width + 8;
    }
}

void PlaceCallTiles(const Rect& stage, const RoomInputs& in, RoomLayout& layout) {
    const std::size_t n = in.participants.size();
    if (n == 0) return;
    const double stageWidth = stage.right - stage.left;
    Rect main{stage.left + 12, stage.top + 6, stage.right - 12, stage.bottom - 6};
    Rect small;
    // In a wide stage the small picture stands at the top right beside the main one: at 900 wide
    // it is 220 by 123.75. In a narrower one it goes below, and its height is held to a third of
    // the stage.
    if (n >= 2 && stageWidth >= 620) {
        const double pw = std::min(stageWidth / 3, 220.0);
        small = {main.right - pw, main.top, main.right, main.top + pw * 9 / 16};
        main.right = small.left - 8;
    } else if (n >= 2) {
        const double pw = std::min((stageWidth - 24) / 2, 176.0);
        const double ph = std::min(pw * 9 / 16, (stage.bottom - stage.top) / 3);
        small = {main.right - pw, main.bottom - ph, main.right, main.bottom};
        main.bottom = small.top - 8;
    }
    // Tiles follow the order of the participants, so tile i belongs to participant i. Alone in the
    // call, one's own picture takes the main place.
    for (std::size_t i = 0; i < std::min<std::size_t>(n, 2); ++i) {
        layout.tiles.push_back(n >= 2 && in.participants[i].isSelf ? small : main);
    }
}

void PlaceMeetingTiles(const Rect& stage, std::size_t n, std::size_t shown, RoomLayout& layout) {
    // Columns depend on everyone in the room, not on the tiles shown: 1 for one person, 2 up to
    // four, 3 up to nine, then 4.
    const std::size_t columns = n == 1 ? 1 : n < 5 ? 2 : n < 10 ? 3 : 4;
    const double cw =
        (stage.right - stage.left - 24 - 8 * static_cast<double>(columns - 1)) / static_cast<double>(columns);
    // Rounded up, so 7 tiles in 3 columns take 3 rows. It is 0 in an empty room, which must return
    // before the height is divided by it.
    const std::size_t rows = (shown + columns - 1) / columns;
    if (cw <= 24 || rows == 0) return;
    const double ch =
        (stage.bottom - stage.top - 12 - 8 * static_cast<double>(rows - 1)) / static_cast<double>(rows);
    if (ch <= 24) return;
    // Fits a 16:9 picture into the cell by its tighter side. Four people in a 1000 by 600 stage
    // get cells of 484 by 290; 484 * 9 / 16 = 272.25 fits, so the width decides and the tile is
    // centred with 8.9 above and below.
    const bool heightBound = cw * 9 / 16 > ch;
    const double width = heightBound ? ch * 16 / 9 : cw;
    const double height = heightBound ? ch : cw * 9 / 16;
    for (std::size_t i = 0; i < shown; ++i) {
        const double cellLeft = stage.left + 12 + static_cast<double>(i % columns) * (cw + 8);
        const double cellTop = stage.top + 6 + static_cast<double>(i / columns) * (ch + 8);
        const double left = cellLeft + (cw - width) / 2;
        const double top = cellTop + (ch - height) / 2;
        layout.tiles.push_back({left, top, left + width, top + height});
    }
}

}  // namespace

std::uint16_t SelfId(const std::vector<call::ParticipantInfo>& participants) {
    const call::ParticipantInfo* local = LocalParticipant(participants);
    return local == nullptr ? kNobody : local->id;
}

// Also true for rects turned inside out, which the subtractions in the layout can produce in a
// small room.
bool IsEmpty(const ui::Rect& rect) { return rect.right <= rect.left || rect.bottom <= rect.top; }

RoomLayout ComputeRoomLayout(const ui::Rect& bounds, const RoomInputs& in) {
    RoomLayout layout;
    const bool direct = IsDirectCall(in);
    const double width = bounds.right - bounds.left;
    layout.bar = {bounds.left, bounds.bottom - (direct ? kCallBarHeight : kMeetingBarHeight), bounds.right,
                  bounds.bottom};
    // Runs for direct calls as well, where PlaceCallBar later replaces the buttons and labels it
    // set.
    PlaceMeetingBar(bounds, in, layout);
    const double stageTop = direct ? bounds.top + (in.remoteActive ? 84 : 64) : bounds.top;

    double stageLeft = bounds.left;
    double stageRight = bounds.right;
    if (in.chatOpen || in.peopleOpen) {
        // Below 640 the rail covers the whole room. From there on it takes half, up to 360: 320 in
        // a room 640 wide, 360 from 720 on.
        const double railWidth = width < kWideRoom ? width : std::min(width / 2, kRailMaxWidth);
        if (railWidth > 0) {
            const double railLeft = width < kWideRoom ? bounds.left : bounds.right - railWidth;
            layout.rail = {railLeft, stageTop, bounds.right, layout.bar.top};
            layout.railClose = {bounds.right - 38, stageTop + 8, bounds.right - 8, stageTop + 38};
            if (in.chatOpen) PlaceChatRail(bounds, in, railWidth, layout);
            if (in.peopleOpen) PlacePeoplePanel(bounds, in, layout);
            if (width >= kWideRoom) {
                stageRight = railLeft;
            } else {
                // Moves the left edge onto the right one, leaving a stage of no width behind the
                // rail.
                stageLeft = bounds.right;
            }
        }
    }

    if (direct) {
        // Measured from stageRight, so these buttons move left when a rail opens beside the stage.
        layout.callPeopleButton = {stageRight - 108, bounds.top + 12, stageRight - 12, bounds.top + 46};
        if (!in.hostSide) layout.remoteButton = {stageRight - 248, bounds.top + 12, stageRight - 120, bounds.top + 46};
        PlaceCallBar(bounds, in, layout);
    }

    layout.stage = {stageLeft, stageTop, stageRight, layout.bar.top};
    const std::size_t n = in.participants.size();
    const std::size_t shown = std::min(n, kMaxTiles);
    // A presentation comes first in either kind of conversation; the two tile layouts are for when
    // nobody presents.
    if (in.presenter != kNobody) {
        PlacePresentation(layout.stage, shown, layout);
    } else if (direct) {
        PlaceCallTiles(layout.stage, in, layout);
    } else {
        PlaceMeetingTiles(layout.stage, n, shown, layout);
    }
    return layout;
}

}  // namespace vorlyn::meetingroom
