/*
 * Exercises the command queue on its own and then the interaction loop, with a recording injector
 * and an in-memory clipboard standing in for the desktop, and checks what was injected, counted
 * and logged. The queue is one process-wide instance, so it has to be reset between uses; queue
 * tests do this themselves and RunningLoop does it for loop tests. Many loop tests keep the
 * RunningLoop in an inner block: leaving it drains the queue and joins the thread, so the checks
 * that follow see finished results. Tests that look at state while the loop still runs poll with
 * WaitUntil.
 */
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/process/host_globals.h"
#include "host/session/clipboard/clip_transfer.h"
#include "host/session/clipboard/clipboard_sync.h"
#include "host/session/interaction/paste_deferral.h"
#include "host/session/interaction/typed_text.h"
#include "managed/managed_access.h"
#include "platform/testing/memory_clipboard.h"
#include "platform/testing/recording_input_injector.h"
#include "tests/host/session/interaction/interaction_fixture.h"
#include "tests/support/log_capture.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using platform::InjectedEvent;
using Kind = InjectedEvent::Kind;

// The sequence number is what tells these otherwise default commands apart once they are popped.
RemoteCommand Command(std::uint64_t sequence) {
    RemoteCommand command;
    command.sequence = sequence;
    return command;
}

TEST(RemoteInteractionQueueTest, PopsInOrderAndStillDrainsWhileStopping) {
    RemoteInteractionQueue& queue = RemoteInteractionQueue::Instance();
    queue.Reset();
    queue.Push(Command(1));
    queue.Push(Command(2));
    // Stopping before the first Pop is what makes the pops below show that queued commands outlive
    // Stop.
    queue.Stop();

    RemoteCommand out;
    ASSERT_TRUE(queue.Pop(out, 0ms));
    EXPECT_EQ(out.sequence, 1u);
    ASSERT_TRUE(queue.Pop(out, 0ms));
    EXPECT_EQ(out.sequence, 2u);
    const auto start = std::chrono::steady_clock::now();
    // The 5 s timeout is well above the 1 s bound checked next, so a Pop that sat out its timeout
    // would fail here.
    EXPECT_FALSE(queue.Pop(out, 5s)) << "an empty queue that is stopping answers at once";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

    queue.Push(Command(3));
    // Reset has to undo both the queued command and the stopping state, since later tests use the
    // same instance.
    queue.Reset();
    EXPECT_EQ(queue.Size(), 0u);
    EXPECT_FALSE(queue.Stopping());
}

TEST(RemoteInteractionQueueTest, StopWakesAWaitingConsumer) {
    RemoteInteractionQueue& queue = RemoteInteractionQueue::Instance();
    queue.Reset();
    std::atomic<bool> returned{false};
    std::thread consumer([&] {
        RemoteCommand out;
        // This timeout is longer than the 2 s wait below, so a return in time has to come from
        // Stop and not from the timeout.
        queue.Pop(out, 10s);
        returned = true;
    });
    // Gives the consumer time to block inside Pop. If it starts later than this, it finds an
    // empty, stopping queue and returns at once, so the test still passes.
    std::this_thread::sleep_for(20ms);
    queue.Stop();
    EXPECT_TRUE(test::WaitUntil([&] { return returned.load(); }, 2s));
    consumer.join();
    queue.Reset();
}

// What one push brings: a move or a click, from a source, through a gate, loopback or not.
struct Pushed {
    // With these defaults `{}` is a plain move of source 1, so a case spells out just what
    // differs.
    std::uint32_t message = stream::kMessageMouseMove;
    std::uint64_t source = 1;
    int gate = 0;  // 0 none, else the index of one of two gates
    bool loopback = false;
    std::uint64_t wParam = 0;
};

struct MergeCase {
    const char* name;
    std::vector<Pushed> pushes;
    std::vector<std::uint64_t> queuedLParams;  // each queued command's lParam, front first
};

// The test numbers the pushes from 1 in lParam. Three moves leaving {3} therefore means one queued
// command that carries the newest position, while {1, 2} means that nothing merged.
const MergeCase kMergeCases[] = {
    {"three moves of one source keep the last position", {{}, {}, {}}, {3}},
    {"a click between moves keeps all three", {{}, {.message = stream::kMessageLeftButtonDown}, {}}, {1, 2, 3}},
    {"moves of two sources stay apart", {{.source = 1}, {.source = 2}}, {1, 2}},
    {"moves through two gates stay apart", {{.gate = 1}, {.gate = 2}}, {1, 2}},
    {"moves through one gate merge", {{.gate = 1}, {.gate = 1}}, {2}},
    {"a loopback move never merges into another", {{.loopback = false}, {.loopback = true}}, {1, 2}},
    {"moves with other button bits stay apart", {{.wParam = 0}, {.wParam = 1}}, {1, 2}},
};

class QueueMergeTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(QueueMergeTest, MergesOnlyMovesOfOneSource) {
    RemoteInteractionQueue& queue = RemoteInteractionQueue::Instance();
    queue.Reset();
    // Index 0 is no gate. The other two are separate objects with equal contents, so cases 1 and 2
    // differ by which gate they hold, not by its state.
    const std::shared_ptr<RemoteCommandGate> gates[] = {nullptr, std::make_shared<RemoteCommandGate>(),
                                                        std::make_shared<RemoteCommandGate>()};
    std::uint64_t lParam = 0;
    for (const Pushed& push : GetParam().pushes) {
        RemoteCommand command = test::Input(test::Packet(push.message, push.wParam, ++lParam), push.source);
        command.gate = gates[push.gate];
        command.loopback = push.loopback;
        queue.Push(std::move(command));
    }
    std::vector<std::uint64_t> queued;
    // The queue is not stopping here; the zero timeout is what ends the loop below once the queue
    // is empty.
    RemoteCommand out;
    while (queue.Pop(out, 0ms)) queued.push_back(out.packet.lParam);
    EXPECT_EQ(queued, GetParam().queuedLParams);
    queue.Reset();
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, so the index is
// used and not the case's name, which has spaces.
INSTANTIATE_TEST_SUITE_P(Cases, QueueMergeTest, testing::ValuesIn(kMergeCases),
                         [](const testing::TestParamInfo<MergeCase>& info) { return std::to_string(info.index); });

class RemoteInteractionLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::PublishDisplays({{.id = 1, .bounds = {0, 0, 1440, 900}}});
        platform::InstallSystemClipboard(&clipboard_);
    }
    // Runs after every test, passed or failed, because the block, the fetch callback and the
    // installed clipboard outlive the fixture. The clipboard pointer has to be withdrawn before
    // clipboard_ is destroyed.
    void TearDown() override {
        managedaccess::SetRuntimeBlocked(false);
        SetBeginFetchOnPaste(nullptr);
        cliptransfer::ForgetConnection(0);
        platform::InstallSystemClipboard(nullptr);
    }

    // Leaves out pointer and text events, so that tests can check key events by position.
    std::vector<InjectedEvent> Keys() {
        std::vector<InjectedEvent> keys;
        for (const InjectedEvent& event : injector_.Events()) {
            if (event.kind == Kind::kKey) keys.push_back(event);
        }
        return keys;
    }

    test::LogCapture log_;
    platform::RecordingInputInjector injector_;
    platform::MemoryClipboard clipboard_;
    // Built from injector_, so it is declared after it: members are constructed in this order and
    // destroyed in reverse.
    InputInjection injection_{injector_, [] { return macdisplay::Point{}; }};
};

enum class Refusal { kManagedAccessBlocked, kLoopback, kRevokedGate, kNoSyntheticInput };

class RefusedInputTest : public RemoteInteractionLoopTest, public ::testing::WithParamInterface<Refusal> {};

// Sends a key, a button press, a character and a paste action under one reason for refusal at a
// time. None may reach the injector, whichever reason applies.
TEST_P(RefusedInputTest, NothingIsInjected) {
    // The counters are process-wide and may already be above zero from earlier tests, so the
    // checks compare with these starting values.
    const std::uint64_t posted = g_eventsPosted.load();
    const std::uint64_t blocked = g_eventsBlocked.load();
    if (GetParam() == Refusal::kNoSyntheticInput) injector_.SetTrusted(false);
    {
        test::RunningLoop loop(injection_);
        // Attached to the commands in every case but revoked in just one, which shows that a gate
        // by itself does not block input.
        const auto gate = std::make_shared<RemoteCommandGate>();
        gate->revoked = GetParam() == Refusal::kRevokedGate;
        // Set before the first push, so no command can be applied ahead of the block.
        if (GetParam() == Refusal::kManagedAccessBlocked) managedaccess::SetRuntimeBlocked(true);
        for (const stream::InputPacket& packet :
             {test::Packet(stream::kMessageKeyDown, 65), test::Mouse(stream::kMessageLeftButtonDown, 0.5, 0.5),
              test::Packet(stream::kMessageChar, 'x')}) {
            RemoteCommand command = test::Input(packet);
            command.loopback = GetParam() == Refusal::kLoopback;
            command.gate = gate;
            loop.Push(std::move(command));
        }
        RemoteCommand paste = test::Action(5);
        paste.loopback = GetParam() == Refusal::kLoopback;
        paste.gate = gate;
        loop.Push(std::move(paste));
    }
    EXPECT_TRUE(injector_.Events().empty());
    EXPECT_EQ(g_eventsPosted.load(), posted);
    // Input the system does not let through counts as blocked. The other three refusals leave both
    // counters as they were.
    if (GetParam() == Refusal::kNoSyntheticInput) {
        EXPECT_GT(g_eventsBlocked.load(), blocked);
    } else {
        EXPECT_EQ(g_eventsBlocked.load(), blocked);
    }
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusedInputTest,
                         testing::Values(Refusal::kManagedAccessBlocked, Refusal::kLoopback, Refusal::kRevokedGate,
                                         Refusal::kNoSyntheticInput));

TEST_F(RemoteInteractionLoopTest, LoopbackViewersStillSelectDisplays) {
    {
        test::RunningLoop loop(injection_);
        // Action 12 asks for all displays and injects nothing, so the loopback rule that stops
        // input in RefusedInputTest does not stop it.
        RemoteCommand select = test::Action(12);
        select.loopback = true;
        loop.Push(std::move(select));
    }
    EXPECT_EQ(macdisplay::PendingRequest().requested, macdisplay::kSelectAll);
}

TEST_F(RemoteInteractionLoopTest, APasteOfAnnouncedFilesWaitsForThem) {
    cliptransfer::SetPendingManifest({.hash = 9, .count = 2, .totalBytes = 300});
    int fetches = 0;
    // Captures a local by reference. The loop thread is joined at the end of the block below,
    // while `fetches` still exists.
    SetBeginFetchOnPaste([&](const cliptransfer::PendingManifest& manifest) {
        ++fetches;
        return manifest.count == 2;
    });
    {
        test::RunningLoop loop(injection_);
        // 17 is Control and 86 is V. The first V completes the paste shortcut and is held back, so
        // Control alone goes down and up; the later V, without Control, is injected as an ordinary
        // key.
        loop.Push(test::Input(test::Packet(stream::kMessageKeyDown, 17)));
        loop.Push(test::Input(test::Packet(stream::kMessageKeyDown, 86)));
        loop.Push(test::Input(test::Packet(stream::kMessageKeyUp, 86)));
        loop.Push(test::Input(test::Packet(stream::kMessageKeyUp, 17)));
        loop.Push(test::Input(test::Packet(stream::kMessageKeyDown, 86)));  // no shortcut held: typed
    }
    const std::vector<InjectedEvent> keys = Keys();
    ASSERT_EQ(keys.size(), 4u) << "the last V is let go when the loop ends";
    EXPECT_EQ(keys[0].keysym, static_cast<std::uint32_t>(XK_Control_L));
    EXPECT_EQ(keys[1].keysym, static_cast<std::uint32_t>(XK_Control_L));
    EXPECT_FALSE(keys[1].down);
    EXPECT_EQ(keys[2].keysym, static_cast<std::uint32_t>(XK_v));
    EXPECT_TRUE(keys[2].down);
    // The second V press is no paste, so it must not start another fetch.
    EXPECT_EQ(fetches, 1);
    EXPECT_TRUE(log_.Contains(
        "[CLIP-TRANSFER] Paste deferred: fetching 2 file(s), 300 bytes; the paste is re-issued when they land."));
}

TEST_F(RemoteInteractionLoopTest, ActionsPressChordsSelectDisplaysOrWarn) {
    {
        test::RunningLoop loop(injection_);
        loop.Push(test::Action(5));  // nothing announced: Control+V
        // Leaves a request for display 1, checked below through PendingRequest.
        loop.Push(test::Action(11));
        loop.Push(test::Action(8));
    }
    std::vector<std::pair<std::uint32_t, bool>> keys;
    for (const InjectedEvent& event : Keys()) keys.emplace_back(event.keysym, event.down);
    // The modifier goes down first and comes up last, so V is pressed and released while Control
    // is held. The other two actions add no keys.
    EXPECT_EQ(keys, (std::vector<std::pair<std::uint32_t, bool>>{
                        {XK_Control_L, true}, {XK_v, true}, {XK_v, false}, {XK_Control_L, false}}));
    EXPECT_EQ(macdisplay::PendingRequest().requested, 1);
    EXPECT_TRUE(log_.Contains("[INPUT] Action: paste (Ctrl+V)."));
    EXPECT_TRUE(log_.Contains("[INPUT] Unknown action command 8 - ignored."));
}

// Copies the bytes without checking them, so tests can also pass broken UTF-8.
std::vector<std::uint8_t> Utf8(const std::string& text) { return {text.begin(), text.end()}; }

TEST_F(RemoteInteractionLoopTest, TypingTheClipboardStopsAtItsLimitInWholeCharacters) {
    // Five characters over the limit. Each 'a' is one byte in UTF-8 and one unit in UTF-16, so the
    // cut falls exactly at kMaxTypedUnits.
    ClipboardSync::Instance().ApplyRemoteClipboard(1, Utf8(std::string(kMaxTypedUnits + 5, 'a')), 1);
    {
        test::RunningLoop loop(injection_);
        loop.Push(test::Action(6));
        // An empty queue shows only that the command was taken, not that its typing is done, so
        // the test waits for the closing log line before the loop is stopped.
        ASSERT_TRUE(test::WaitUntil([&] { return log_.Contains("[INPUT] Action: typed"); }, 60s));
    }
    std::size_t pieces = 0;
    std::size_t units = 0;
    for (const InjectedEvent& event : injector_.Events()) {
        ++pieces;
        units += event.text.size();
    }
    // 100000 units in pieces of 16 make 6250 events.
    EXPECT_EQ(pieces, 6250u);
    EXPECT_EQ(units, kMaxTypedUnits);
    EXPECT_TRUE(log_.Contains("[INPUT] Action: typed 100000 characters from the clipboard."));
}

TEST(TypedTextTest, PiecesNeverSplitACharacter) {
    // The emoji is a surrogate pair at units 16 and 17. A cut after 16 units would split it, so
    // the first piece ends at 15 and the second takes the pair and the three characters after it,
    // 5 units in all.
    const std::u16string text = std::u16string(15, u'a') + u"\U0001F600" + u"b\u00E9\u20AC";
    const std::vector<std::u16string_view> pieces = TypingPieces(text);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], std::u16string(15, u'a'));
    EXPECT_EQ(pieces[1], u"\U0001F600b\u00E9\u20AC");

    // A character that would pass the limit is left out whole.
    EXPECT_EQ(Utf8ToUtf16Bounded(Utf8("ab\xF0\x9F\x98\x80"), 3), u"ab");
    // C3 announces a two-byte character but '(' cannot continue it, so C3 is dropped and '(' kept;
    // the last three bytes are the Euro sign.
    EXPECT_EQ(Utf8ToUtf16Bounded(Utf8("a\xC3(\xE2\x82\xAC"), 10), u"a(\u20AC") << "a broken sequence is skipped";
}

TEST_F(RemoteInteractionLoopTest, AnEmptyClipboardTypesNothing) {
    // The clipboard does hold something, an image, so this covers missing text and not just
    // missing content.
    clipboard_.CopyImage({.width = 1, .height = 1, .rgba = {1, 2, 3, 4}});
    {
        test::RunningLoop loop(injection_);
        loop.Push(test::Action(6));
    }
    EXPECT_TRUE(injector_.Events().empty());
    EXPECT_TRUE(log_.Contains("[INPUT] Action: type-text requested but the clipboard holds no text."));
}

TEST_F(RemoteInteractionLoopTest, HeldInputIsLetGoWhenThePlanChangesOrItsConnectionEnds) {
    test::RunningLoop loop(injection_);
    loop.Push(test::Input(test::Mouse(stream::kMessageLeftButtonDown, 0.5, 0.5)));
    ASSERT_TRUE(test::WaitUntil([&] { return injection_.State().leftDown; }));
    // No command follows the new plan, so the loop has to notice the change while its queue is
    // empty.
    test::PublishDisplays({{.id = 2, .bounds = {0, 0, 800, 600}}});
    ASSERT_TRUE(test::WaitUntil([&] { return !injection_.State().leftDown; }));
    const std::vector<InjectedEvent> events = injector_.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FALSE(events[1].down);
    // The release repeats the press's location and is not worked out again from 0.5, 0.5 on the
    // smaller plan.
    EXPECT_EQ(events[1].at, events[0].at) << "at the pointer's location";

    // Pressed by source 5, the same source whose end is announced next.
    loop.Push(test::Input(test::Packet(stream::kMessageKeyDown, 16), 5));
    RemoteCommand ended;
    ended.kind = RemoteCommand::kConnectionEnded;
    ended.source = 5;
    loop.Push(std::move(ended));
    // Two button events from above, then the key's press and its release, which is at index 3.
    ASSERT_TRUE(test::WaitUntil([&] { return injector_.Events().size() == 4; }));
    EXPECT_FALSE(injector_.Events()[3].down);
    EXPECT_FALSE(injection_.State().HoldsAnything());
}

TEST_F(RemoteInteractionLoopTest, AppliesRemoteClipboardsAndLogsTheLoop) {
    {
        test::RunningLoop loop(injection_);
        RemoteCommand clipboard;
        clipboard.kind = RemoteCommand::kClipboard;
        clipboard.clipboardType = 1;
        clipboard.payload = Utf8("hello");
        loop.Push(std::move(clipboard));
        // Has no payload, so it is turned down and logged with 0 bytes.
        RemoteCommand empty;
        empty.kind = RemoteCommand::kClipboard;
        empty.clipboardType = 1;
        loop.Push(std::move(empty));
    }
    EXPECT_TRUE(log_.Contains("[INPUT] Starting RemoteInteractionLoop"));
    EXPECT_TRUE(log_.Contains("[HostInteraction] Applied remote clipboard (type=1, 5 bytes)."));
    EXPECT_TRUE(log_.Contains("[HostInteraction] Remote clipboard NOT applied (type=1, 0 bytes)."));
    // Written as the loop ends, so it can be relied on only after the join at the end of the
    // block.
    EXPECT_TRUE(log_.Contains("[INPUT] Stopped RemoteInteractionLoop"));
}

}  // namespace
}  // namespace vorlyn
