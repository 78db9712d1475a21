// The host's shared support-chat conversation: peers joining and leaving, the records written to each peer through
// the send queue, delivery states, typing, unread counts and the window's show and hide requests.
#include "calls/supportchat/host_support_chat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "calls/supportchat/chat_record.h"
#include "calls/supportchat/chat_sender.h"

namespace vorlyn::supportchat::host {
namespace {

using chatwire::Kind;

constexpr std::size_t kHeaderBytes = 20;
// OnMessage takes the kind as a plain number, while records read back carry the Kind enum, hence
// both spellings in these tests.
constexpr std::uint16_t kMessage = 0, kTyping = 1, kDelivered = 2, kSeen = 3;

// Drives the one conversation that all tests share through free functions. Outgoing records pass
// through the send queue to the function given to PeerJoined, which parses and stores them per
// peer, so a test must flush the queue before it looks at them. Incoming records are simulated by
// calling OnMessage directly.
class HostSupportChatTest : public testing::Test {
protected:
    void SetUp() override {
        // The clocks read the members on each call, so a test moves time by assigning to them. The
        // wall clock feeds the line ids and the steady clock the typing limits.
        SetClocks([this] { return wallMs_; }, [this] { return steadyMs_; });
        SetChangeHook([this] { ++changes_; });
    }
    void TearDown() override {
        // The conversation outlives each test, so the peers leave and pending requests are taken,
        // or the next test would find them. The hook and clocks capture this fixture and must be
        // gone before it is destroyed; the flush lets queued work finish while they still exist.
        for (const std::uint64_t peer : joined_) PeerLeft(peer);
        Sender().Flush();
        (void)TakeShowRequest();
        (void)TakeHideRequest();
        SetChangeHook(nullptr);
        SetClocks(nullptr, nullptr);
    }
    // Registers a peer whose writes are recorded, or refused while `refuse` holds its id.
    void Join(std::uint64_t peer, const std::string& name) {
        joined_.push_back(peer);
        // The return value is what the conversation learns about the write: false stands for a
        // failed send. The mutex is needed because this runs for the queue while the test thread
        // reads or changes the same maps.
        PeerJoined(peer, name, [this, peer](const std::uint8_t* bytes, std::size_t length) {
            std::lock_guard lock(mutex_);
            if (refused_.contains(peer)) return false;
            // The reader takes header and text apart, so the buffer is split at byte 20. The
            // length must be at least 20, or the subtraction would wrap around.
            const auto record = chatwire::ReadSupport({bytes, kHeaderBytes}, {bytes + kHeaderBytes, length - kHeaderBytes});
            EXPECT_TRUE(record.has_value());
            if (record) written_[peer].push_back(*record);
            return true;
        });
    }
    // Flushes before locking: a queued send needs the same mutex, so flushing with it held would
    // deadlock. Returns a copy, which later sends do not change.
    std::vector<chatwire::SupportRecord> Written(std::uint64_t peer) {
        Sender().Flush();
        std::lock_guard lock(mutex_);
        return written_[peer];
    }
    // Only the presence of the key counts, so storing false here would refuse the peer as well.
    void Refuse(std::uint64_t peer) {
        std::lock_guard lock(mutex_);
        refused_[peer] = true;
    }
    // The flush lets each line settle into sent or not sent before the snapshot is taken. Indexes
    // into the result count own lines only, whatever else the conversation shows.
    std::vector<Line> OwnLines() {
        Sender().Flush();
        std::vector<Line> own;
        for (const Line& line : Snap().lines) {
            if (line.outgoing == 1) own.push_back(line);
        }
        return own;
    }

    std::uint64_t wallMs_ = 1'750'000'000'000;
    std::int64_t steadyMs_ = 50'000;
    std::atomic<int> changes_{0};
    std::vector<std::uint64_t> joined_;
    std::mutex mutex_;
    std::map<std::uint64_t, std::vector<chatwire::SupportRecord>> written_;
    std::map<std::uint64_t, bool> refused_;
};

TEST_F(HostSupportChatTest, ALineGoesToEveryPeerAndTheNamesFollowThePeerOrder) {
    Join(9, "Maya - Help Desk");
    Join(4, "");
    const Snapshot before = Snap();
    // The names are sorted by peer id, not by time of joining: 4 comes before 9 although 9 joined
    // first. A peer without a name appears as "Remote viewer".
    EXPECT_EQ(before.peers, "Remote viewer, Maya - Help Desk");
    EXPECT_TRUE(before.hasPeers);

    Send("Restarting the printer now");
    for (const std::uint64_t peer : {4u, 9u}) {
        const auto records = Written(peer);
        ASSERT_EQ(records.size(), 1u) << peer;
        EXPECT_EQ(records[0].kind, Kind::Message);
        EXPECT_EQ(records[0].id, wallMs_);
        EXPECT_EQ(records[0].text, "Restarting the printer now");
    }
    const auto own = OwnLines();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].sender, "You");
    EXPECT_EQ(own[0].state, kStateSent);
}

TEST_F(HostSupportChatTest, ALineIsSentWhenOnePeerGotItAndNotSentWhenNoneDid) {
    Join(1, "A");
    Join(2, "B");
    Refuse(1);
    Send("first");
    // Peer 1 refuses and peer 2 accepts, and one success is enough for the line to count as sent.
    EXPECT_EQ(OwnLines().back().state, kStateSent);
    Refuse(2);
    // Gives the second line an id 10 above the first, so that the acknowledgement at wallMs_ + 100
    // below covers both.
    wallMs_ += 10;
    Send("second");
    EXPECT_EQ(OwnLines().back().state, kStateNotSent);
    // An acknowledgement of a later line leaves the unsent one as it is.
    OnMessage(2, kDelivered, wallMs_ + 100, {});
    const auto own = OwnLines();
    EXPECT_EQ(own[0].state, kStateDelivered);
    EXPECT_EQ(own[1].state, kStateNotSent);
}

TEST_F(HostSupportChatTest, OwnIdsRiseStrictlyWhenTheClockStandsStillOrGoesBack) {
    Join(1, "A");
    Send("a");
    Send("b");
    wallMs_ -= 5000;
    Send("c");
    const auto records = Written(1);
    ASSERT_EQ(records.size(), 3u);
    // The ids start at the wall clock's value. With the clock unchanged the second is one higher,
    // and with the clock 5000 ms back the third still continues from the last id, not from the
    // clock.
    EXPECT_EQ(records[1].id, records[0].id + 1);
    EXPECT_EQ(records[2].id, records[0].id + 2);
}

TEST_F(HostSupportChatTest, AcknowledgementsFromEitherPeerRaiseStatesAndNeverLowerThem) {
    Join(1, "A");
    Join(2, "B");
    Send("one");
    wallMs_ += 1;
    Send("two");
    const std::uint64_t first = OwnLines()[0].id;
    OnMessage(2, kSeen, first, {});
    // An acknowledgement covers all lines up to its id, so this one reaches the first line too,
    // which must stay seen and not fall back to delivered.
    OnMessage(1, kDelivered, first + 1, {});
    auto own = OwnLines();
    EXPECT_EQ(own[0].state, kStateSeen);
    EXPECT_EQ(own[1].state, kStateDelivered);
    OnMessage(7, kSeen, first + 1, {});  // not a peer
    EXPECT_EQ(OwnLines()[1].state, kStateDelivered);
}

TEST_F(HostSupportChatTest, APeersMessageIsAcknowledgedToItAloneAndAsksForTheWindow) {
    Join(1, "A");
    Join(2, "B");
    const int before = changes_;
    OnMessage(2, kMessage, 777, "Can you see my screen?");
    const Snapshot snapshot = Snap();
    ASSERT_EQ(snapshot.lines.size(), 2u);  // the day divider, then the line
    EXPECT_EQ(snapshot.lines[0].divider, 1);
    EXPECT_EQ(snapshot.lines[1].sender, "B");
    EXPECT_EQ(snapshot.lines[1].text, "Can you see my screen?");
    EXPECT_EQ(snapshot.unread, 1u);
    EXPECT_GT(changes_, before);
    // Taking the request clears it, so the second call finds nothing.
    EXPECT_TRUE(TakeShowRequest());
    EXPECT_FALSE(TakeShowRequest());

    const auto toB = Written(2);
    ASSERT_EQ(toB.size(), 1u);
    EXPECT_EQ(toB[0].kind, Kind::Delivered);
    // The acknowledgement repeats the id the peer gave its message, which is how the peer can
    // match it to a line.
    EXPECT_EQ(toB[0].id, 777u);
    EXPECT_TRUE(Written(1).empty());
}

TEST_F(HostSupportChatTest, RecordsThatCarryNothingAreIgnored) {
    Join(1, "A");
    OnMessage(1, kMessage, 5, "");
    OnMessage(1, 4, 5, "future kind");
    OnMessage(3, kMessage, 5, "not a peer");
    // Not even a day divider may appear, and the check on peer 1 below shows that an ignored
    // record is not acknowledged either.
    EXPECT_TRUE(Snap().lines.empty());
    EXPECT_EQ(Unread(), 0u);
    EXPECT_FALSE(TakeShowRequest());
    EXPECT_TRUE(Written(1).empty());
}

TEST_F(HostSupportChatTest, MarkSeenTellsEachPeerItsNewestMessageOnce) {
    Join(1, "A");
    Join(2, "B");
    OnMessage(1, kMessage, 100, "x");
    OnMessage(1, kMessage, 90, "y");
    OnMessage(2, kMessage, 300, "z");
    MarkSeen();
    EXPECT_EQ(Unread(), 0u);
    const auto toA = Written(1);
    ASSERT_EQ(toA.size(), 3u);  // two deliveries, then the seen notice
    EXPECT_EQ(toA[2].kind, Kind::Seen);
    // The newest message is the one with the highest id, not the last to arrive: 90 came after
    // 100, yet the notice names 100.
    EXPECT_EQ(toA[2].id, 100u);
    EXPECT_EQ(Written(2).back().id, 300u);

    const int before = changes_;
    MarkSeen();
    EXPECT_EQ(Written(1).size(), 3u);
    EXPECT_EQ(changes_, before);  // nothing was unread
}

TEST_F(HostSupportChatTest, TypingShowsThePeerUntilItWritesOrFourSecondsPass) {
    Join(1, "A");
    OnMessage(1, kTyping, 0, {});
    EXPECT_EQ(Snap().typingWho, "A");
    // The steady clock has not moved, so it is the message that ends the typing display, not the
    // time limit.
    OnMessage(1, kMessage, 10, "done");
    EXPECT_EQ(Snap().typingWho, "");

    OnMessage(1, kTyping, 0, {});
    // Tests both sides of the limit: still shown one millisecond before kTypingShownMs has passed,
    // gone at exactly that time.
    steadyMs_ += kTypingShownMs - 1;
    EXPECT_EQ(Snap().typingWho, "A");
    steadyMs_ += 1;
    EXPECT_EQ(Snap().typingWho, "");
}

TEST_F(HostSupportChatTest, OwnTypingGoesOutAtMostEveryTwoSecondsWhateverTheNumberOfPeers) {
    Join(1, "A");
    Join(2, "B");
    Typing();
    // The interval runs from the last notice that went out. This call comes one millisecond early
    // and is dropped; the one after the next step is exactly on time. Both peers get the first
    // notice, so sending to one does not use up the interval for the other.
    steadyMs_ += kTypingIntervalMs - 1;
    Typing();
    EXPECT_EQ(Written(1).size(), 1u);
    EXPECT_EQ(Written(2).size(), 1u);
    steadyMs_ += 1;
    Typing();
    EXPECT_EQ(Written(1).size(), 2u);
    EXPECT_EQ(Written(2).back().kind, Kind::Typing);
}

TEST_F(HostSupportChatTest, TheLastPeerLeavingAsksToHideAndTheNextSessionStartsEmpty) {
    Join(1, "A");
    OnMessage(1, kMessage, 10, "bye");
    PeerLeft(5);  // not registered: no change
    EXPECT_FALSE(TakeHideRequest());
    PeerLeft(1);
    // Peer 1 has already left, so TearDown must not report it leaving again.
    joined_.clear();
    EXPECT_TRUE(TakeHideRequest());
    EXPECT_FALSE(TakeHideRequest());
    EXPECT_FALSE(TakeShowRequest());  // the unanswered show request went with the session
    const Snapshot ended = Snap();
    EXPECT_FALSE(ended.hasPeers);
    EXPECT_EQ(ended.unread, 0u);
    EXPECT_FALSE(ended.lines.empty());  // still readable

    Send("nobody hears this");
    // With no peer registered the line is not added at all, not even as unsent.
    EXPECT_EQ(Snap().lines.size(), ended.lines.size());

    Join(2, "B");
    // The old lines go when the next peer joins, not when the last one leaves.
    EXPECT_TRUE(Snap().lines.empty());
}

TEST_F(HostSupportChatTest, APeerLeavesOnlyAfterASendToItFinished) {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    joined_.push_back(1);
    // The promise can be fulfilled only once, and a second set_value would throw, so this test
    // must send exactly one record to the peer.
    PeerJoined(1, "A", [&entered, released](const std::uint8_t*, std::size_t) {
        entered.set_value();
        released.wait();
        return true;
    });
    Send("held");
    // Waits until the send function is running. Otherwise PeerLeft could come before the send and
    // there would be nothing for it to wait for.
    entered.get_future().wait();
    std::atomic<bool> left{false};
    std::thread leaver([&] {
        PeerLeft(1);
        left = true;
    });
    // Gives the other thread time to get into PeerLeft, which would set the flag if it returned
    // without waiting. A slow thread start cannot make the check fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(left.load());
    // Must come before the join: the leaving thread waits for the send, and the send waits for
    // this promise.
    release.set_value();
    leaver.join();
    EXPECT_TRUE(left.load());
    joined_.clear();
}

}  // namespace
}  // namespace vorlyn::supportchat::host
