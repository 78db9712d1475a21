// The viewer's support-chat conversations: the records they queue for the host and what became of them, delivery
// states, typing, unread counts and announcements, the history they load and save, and what a snapshot shows after
// the session ended.
#include "calls/supportchat/viewer_support_chat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "calls/supportchat/chat_days.h"
#include "calls/supportchat/chat_record.h"
#include "calls/supportchat/chat_sender.h"
#include "calls/supportchat/chat_text.h"
#include "calls/supportchat/history_store.h"
#include "foundation/byte_reader.h"
#include "host/session/stream/record_sizes.h"
#include "host/session/stream/stream_tags.h"

namespace vorlyn::supportchat::viewer {
namespace {

// One written record in plain values. The kind stays a number so that it compares directly with
// the constants below and with what OnMessage takes.
struct Sent {
    std::uint16_t kind = 0;
    std::uint64_t id = 0;
    std::string text;
};

// Decodes what the conversation wrote, checking every record's header.
Sent Decode(const std::vector<std::uint8_t>& record) {
    // Each read moves the reader on, so the calls must stay in wire order: tag, member, kind,
    // length, id. The member is 0 in every support record.
    ByteReader reader(record);
    EXPECT_EQ(reader.U32(), stream::kTagChat);
    EXPECT_EQ(reader.U16(), 0u);
    Sent sent;
    sent.kind = reader.U16();
    const std::uint32_t length = reader.U32();
    sent.id = reader.U64();
    EXPECT_EQ(record.size(), stream::kChatHeaderBytes + length);
    // Copies the text out, since the result is kept after the record's buffer is gone.
    sent.text.assign(record.begin() + stream::kChatHeaderBytes, record.end());
    return sent;
}

constexpr std::uint16_t kMessage = 0, kTyping = 1, kDelivered = 2, kSeen = 3;
constexpr std::uint64_t kDayMs = 24ull * 60 * 60 * 1000;

// Holds the send queue until opened, so that a test can change a conversation before its records run.
class QueueGate {
public:
    // Posts an item that blocks the queue, so records posted later wait behind it. The item holds
    // its own share of the future and does not depend on the gate object still existing. Nothing
    // may flush the queue while the gate is closed, so Written() has to wait until after Open().
    QueueGate() {
        Sender().Post([opened = opened_.get_future().share()](chatwire::SendQueue::Deadline) {
            opened.wait();
            return true;
        });
    }
    // Also opens the gate when a failed ASSERT leaves the test early; otherwise the flush in
    // TearDown would wait forever.
    ~QueueGate() { Open(); }
    void Open() {
        // Fulfilling a promise twice throws, and the destructor calls Open() again after a test
        // has done so itself.
        if (open_) return;
        open_ = true;
        opened_.set_value();
    }

private:
    std::promise<void> opened_;
    bool open_ = false;
};

// A history store in memory that counts what the conversations ask of it.
struct MemoryHistory {
    std::mutex mutex;
    bool enabled = true;
    std::map<std::string, std::vector<Line>> stored;
    std::vector<std::string> loads, erased;
    int saves = 0;

    // The returned functions point back to this object, so it must outlive the time the store is
    // installed.
    HistoryStore Store() {
        return {
            .enabled = [this] { return enabled; },
            .load =
                [this](const std::string& key) {
                    std::lock_guard lock(mutex);
                    loads.push_back(key);
                    // An unknown key gets an empty entry and so loads as an empty history.
                    return stored[key];
                },
            .save =
                [this](const std::string& key, std::span<const Line> lines) {
                    std::lock_guard lock(mutex);
                    ++saves;
                    // Replaces what was stored, as each save hands over the whole list of lines to
                    // keep and not only the new one.
                    stored[key].assign(lines.begin(), lines.end());
                },
            .erase =
                [this](const std::string& key) {
                    std::lock_guard lock(mutex);
                    erased.push_back(key);
                    stored.erase(key);
                },
        };
    }
};

// Runs conversations that live outside the fixture and are found by session id. What they send
// goes through the shared queue to the function given to Attach, which decodes it into sent_; what
// the host would send is fed in through OnMessage.
class ViewerSupportChatTest : public testing::Test {
protected:
    void SetUp() override {
        SetClocks([this] { return wallMs_; }, [this] { return steadyMs_; });
        SetChangeHook([this] { ++changes_; });
    }
    void TearDown() override {
        // The hook goes first, so that ending the conversation no longer reaches the fixture.
        // Forget comes before the flush so that waiting records are dropped, and the store and
        // clocks go last because queued work may still use them.
        SetChangeHook(nullptr);
        Forget(kSession);
        Sender().Flush();  // nothing queued may outlive the fixture
        SetHistoryStore({});
        SetClocks(nullptr, nullptr);
    }
    void AttachSession(const std::string& peer = "Office PC", const std::string& key = kKey) {
        Attach(kSession, peer, key, [this](const std::uint8_t* bytes, std::size_t length) {
            // The record is noted even when written_ makes the function report failure, so sent_
            // lists attempts and not successes.
            sent_.push_back(Decode({bytes, bytes + length}));
            return written_.load();
        });
    }
    // What the queue wrote so far.
    const std::vector<Sent>& Written() {
        Sender().Flush();
        return sent_;
    }
    Snapshot Snapped() {
        Snapshot snapshot;
        EXPECT_TRUE(Snap(kSession, snapshot));
        return snapshot;
    }
    // The snapshot's lines without the day dividers.
    std::vector<Line> Shown() {
        std::vector<Line> lines;
        // Dividers appear between days, so leaving them out keeps a line's index independent of
        // the dates.
        for (const Line& line : Snapped().lines) {
            if (line.divider == 0) lines.push_back(line);
        }
        return lines;
    }

    static constexpr std::uint64_t kSession = 41;
    static constexpr const char* kKey = "483920117";
    std::uint64_t wallMs_ = 1'700'000'000'000;
    std::int64_t steadyMs_ = 50'000;
    std::atomic<int> changes_{0};
    std::vector<Sent> sent_;           // written on the queue's worker, read after a flush
    std::atomic<bool> written_{true};  // what the send function reports
    MemoryHistory history_;            // installed by the tests that keep history
};

TEST_F(ViewerSupportChatTest, AReceivedMessageIsAcknowledgedCountedAndAnnouncedOnce) {
    AttachSession();
    OnMessage(kSession, kMessage, 900, "Hello there");
    ASSERT_EQ(Written().size(), 1u);
    EXPECT_EQ(sent_[0].kind, kDelivered);
    EXPECT_EQ(sent_[0].id, 900u);
    EXPECT_EQ(Unread(kSession), 1u);

    std::string sender, text;
    ASSERT_TRUE(TakeNewMessage(kSession, sender, text));
    EXPECT_EQ(sender, "Office PC");
    EXPECT_EQ(text, "Hello there");
    // Taking a message clears the announcement, while the unread count stays until MarkSeen.
    EXPECT_FALSE(TakeNewMessage(kSession, sender, text));

    OnMessage(kSession, kMessage, 901, "");  // empty lines are no messages
    OnMessage(kSession, 7, 902, "unknown kind");
    EXPECT_EQ(Unread(kSession), 1u);
    EXPECT_EQ(Shown().size(), 1u);
}

TEST_F(ViewerSupportChatTest, MarkSeenClearsTheUnreadCountAndTellsThePeerOnlyOfNewMessages) {
    AttachSession();
    OnMessage(kSession, kMessage, 900, "one");
    OnMessage(kSession, kMessage, 950, "two");
    EXPECT_EQ(Unread(kSession), 2u);
    // Drains and discards the two delivered notices, so that index 0 below is the seen notice.
    Written();
    sent_.clear();

    const int changes = changes_;
    MarkSeen(kSession);
    ASSERT_EQ(Written().size(), 1u);
    EXPECT_EQ(sent_[0].kind, kSeen);
    // One notice with the highest id stands for both messages; 900 gets none of its own.
    EXPECT_EQ(sent_[0].id, 950u);
    EXPECT_EQ(Unread(kSession), 0u);
    std::string sender, text;
    // A message already seen is no longer announced, although nobody had taken it.
    EXPECT_FALSE(TakeNewMessage(kSession, sender, text));

    MarkSeen(kSession);  // nothing new: nothing sent, no change
    EXPECT_EQ(Written().size(), 1u);
    // The count goes up by one for the first MarkSeen and not for the second, which had nothing to
    // clear.
    EXPECT_EQ(changes_, changes + 1);
}

TEST_F(ViewerSupportChatTest, OwnMessagesGetIncreasingIdsAndTheHostsNoticesRaiseTheirState) {
    AttachSession();
    Send(kSession, "first");
    Send(kSession, "second");  // same millisecond
    wallMs_ -= 10'000;         // the clock steps back
    Send(kSession, "third");
    ASSERT_EQ(Written().size(), 3u);
    EXPECT_EQ(sent_[0].kind, kMessage);
    EXPECT_EQ(sent_[0].text, "first");
    // Each id is at least one above the last, so neither the equal clock value nor the one 10
    // seconds back yields a duplicate or a smaller id.
    EXPECT_EQ(sent_[1].id, sent_[0].id + 1);
    EXPECT_EQ(sent_[2].id, sent_[0].id + 2);

    OnMessage(kSession, kSeen, sent_[0].id, "");
    OnMessage(kSession, kDelivered, sent_[1].id, "");  // never lowers the first line's state
    const std::vector<Line> lines = Shown();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].state, kStateSeen);
    EXPECT_EQ(lines[1].state, kStateDelivered);
    // The third line's id is higher than both acknowledged ids, so it stays at sent.
    EXPECT_EQ(lines[2].state, kStateSent);
    EXPECT_EQ(lines[2].sender, "You");
    EXPECT_EQ(lines[2].outgoing, 1);
    EXPECT_EQ(Unread(kSession), 0u);
}

TEST_F(ViewerSupportChatTest, LongMessagesAreCutOnACharacterAndEmptyOnesAreNotSent) {
    AttachSession();
    Send(kSession, "");
    EXPECT_TRUE(Written().empty());
    // 2047 ASCII bytes and a two-byte character: the character does not fit whole.
    Send(kSession, std::string(2047, 'a') + "\xC3\xA9");
    // 2046 ASCII bytes and a two-byte character: exactly 2048 bytes, sent whole.
    Send(kSession, std::string(2046, 'a') + "\xC3\xA9");
    ASSERT_EQ(Written().size(), 2u);
    // 2047 + 2 = 2049 bytes exceed the limit of 2048. Cutting at 2048 would leave half of the last
    // character, so the cut moves back to 2047.
    EXPECT_EQ(sent_[0].text, std::string(2047, 'a'));
    EXPECT_EQ(sent_[1].text, std::string(2046, 'a') + "\xC3\xA9");
}

TEST_F(ViewerSupportChatTest, TypingNoticesAreSpacedAndThePeersTypingShowsForFourSeconds) {
    AttachSession();
    Typing(kSession);
    // Together with the next step this tests both sides of the interval: at 1999 ms the notice is
    // dropped, at 2000 ms it goes out, which makes two records from three calls.
    steadyMs_ += 1999;
    Typing(kSession);
    steadyMs_ += 1;
    Typing(kSession);
    ASSERT_EQ(Written().size(), 2u);
    EXPECT_EQ(sent_[0].kind, kTyping);
    EXPECT_TRUE(sent_[0].text.empty());

    OnMessage(kSession, kTyping, 0, "");
    EXPECT_TRUE(Snapped().typing);
    // At exactly 4000 ms the display is already over.
    steadyMs_ += 4000;
    EXPECT_FALSE(Snapped().typing);
    OnMessage(kSession, kTyping, 0, "");
    // The clock stands still here, so the message itself ends the typing display.
    OnMessage(kSession, kMessage, 5, "done typing");
    EXPECT_FALSE(Snapped().typing);
}

TEST_F(ViewerSupportChatTest, AfterDetachTheLinesStayButNothingIsSentOrReceived) {
    // The empty name checks the fallback to kDefaultPeerName, both in the snapshot and as the
    // sender of the line.
    AttachSession("");
    OnMessage(kSession, kMessage, 5, "hi");
    Detach(kSession);
    // The delivered notice for "hi" may or may not have been written before the detach, depending
    // on the worker. Flushing and clearing removes that difference.
    Written();
    sent_.clear();
    Send(kSession, "too late");
    OnMessage(kSession, kMessage, 6, "ignored");
    Typing(kSession);
    MarkSeen(kSession);
    EXPECT_TRUE(Written().empty());

    const Snapshot snapshot = Snapped();
    EXPECT_FALSE(snapshot.canSend);
    EXPECT_TRUE(snapshot.ended);
    EXPECT_EQ(snapshot.peer, kDefaultPeerName);
    EXPECT_EQ(snapshot.unread, 0u);
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_EQ(Shown()[0].sender, kDefaultPeerName);
    // A detached conversation stays available while it has lines to show; clearing them below ends
    // that.
    EXPECT_TRUE(Available(kSession));

    ClearHistory(kSession);
    EXPECT_FALSE(Available(kSession));
    Forget(kSession);
    Snapshot untouched;
    // A marker that shows whether a failed Snap leaves the caller's snapshot alone.
    untouched.peer = "kept";
    EXPECT_FALSE(Snap(kSession, untouched));
    EXPECT_EQ(untouched.peer, "kept");
}

TEST_F(ViewerSupportChatTest, ReattachingContinuesTheConversationAndEveryChangeRunsTheHook) {
    AttachSession();
    OnMessage(kSession, kMessage, 5, "before the reconnect");
    Detach(kSession);
    // Taken after the detach, so that only the change made by attaching again is counted.
    const int before = changes_;
    AttachSession();
    EXPECT_EQ(changes_, before + 1);
    const Snapshot snapshot = Snapped();
    EXPECT_TRUE(snapshot.canSend);
    EXPECT_EQ(Shown().size(), 1u);
    EXPECT_EQ(snapshot.unread, 1u);
}

TEST_F(ViewerSupportChatTest, RecordsOfUnknownSessionsAreIgnored) {
    OnMessage(999, kMessage, 1, "nobody attached this");
    Send(999, "nor this");
    EXPECT_EQ(Unread(999), 0u);
    EXPECT_FALSE(Available(999));
    // The hook must stay silent too, as no conversation was created or changed.
    EXPECT_EQ(changes_, 0);
}

// An own line shows "sending" while its record waits in the queue, then "sent" or "not sent" as the send function
// reports; the host's acknowledgements never turn a line that did not go out into a delivered one.
TEST_F(ViewerSupportChatTest, AnOwnLineIsSendingUntilTheQueueWroteItThenSentOrNotSent) {
    AttachSession();
    struct Case {
        const char* text;
        bool written;
        std::uint8_t settled;
        std::uint8_t afterSeen;
    };
    // The last column is the state after the seen notice that follows the loop: it raises the
    // written line to seen and leaves the failed one alone.
    const Case cases[] = {
        {"goes out", true, kStateSent, kStateSeen},
        {"fails", false, kStateNotSent, kStateNotSent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        written_ = c.written;
        // The gate must be closed before Send, or the worker could write the record before the
        // sending state is checked.
        QueueGate gate;
        Send(kSession, c.text);
        EXPECT_EQ(Shown().back().state, kStateSending);
        // Read while the gate is closed, so the one change expected below can only come from the
        // line settling.
        const int changes = changes_;
        gate.Open();
        Written();
        EXPECT_EQ(Shown().back().state, c.settled);
        EXPECT_EQ(changes_, changes + 1) << "the settled state is announced";
    }
    // Lies above both ids, wallMs_ and wallMs_ + 1, so the notice covers the failed line as well
    // and only that line's state keeps it from being raised.
    OnMessage(kSession, kSeen, wallMs_ + 10, "");
    const std::vector<Line> lines = Shown();
    ASSERT_EQ(lines.size(), 2u);
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].state, cases[i].afterSeen) << cases[i].text;

    // The host may acknowledge before the queue heard that the write went well: the acknowledgement stays.
    written_ = true;
    QueueGate gate;
    Send(kSession, "quick host");
    // Arrives while the line is still sending. The successful write reported later must not put it
    // back to sent.
    OnMessage(kSession, kDelivered, Shown().back().id, "");
    gate.Open();
    Written();
    EXPECT_EQ(Shown().back().state, kStateDelivered);
}

TEST_F(ViewerSupportChatTest, RecordsQueuedBeforeTheSessionEndedAreNeverWritten) {
    AttachSession();
    {
        // The gate opens at the end of this block, after the detach. Two records are waiting by
        // then, the line and the acknowledgement of the host's message, and neither may reach the
        // send function.
        QueueGate gate;
        Send(kSession, "detached first");
        OnMessage(kSession, kMessage, 7, "its acknowledgement waits too");
        Detach(kSession);
    }
    EXPECT_TRUE(Written().empty());
    ASSERT_FALSE(Shown().empty());
    // The own line was added before the host's message, so it is the first one shown.
    EXPECT_EQ(Shown()[0].state, kStateNotSent);

    AttachSession();
    {
        QueueGate gate;
        Send(kSession, "forgotten first");
        // Here the whole conversation is gone when the record's turn comes, so the queued item has
        // to cope without finding it.
        Forget(kSession);
    }
    EXPECT_TRUE(Written().empty());
    Snapshot gone;
    EXPECT_FALSE(Snap(kSession, gone));
}

// Lines typed into one conversation on several threads reach the host in each thread's order, with ids that grow
// in the order they are written.
TEST_F(ViewerSupportChatTest, LinesFromManyThreadsArriveInEachThreadsOrder) {
    AttachSession();
    constexpr int kThreads = 4;
    constexpr int kLines = 50;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([thread] {
            for (int line = 0; line < kLines; ++line) Send(kSession, std::to_string(thread) + ":" + std::to_string(line));
        });
    }
    for (std::thread& thread : threads) thread.join();

    const std::vector<Sent>& sent = Written();
    ASSERT_EQ(sent.size(), std::size_t{kThreads * kLines});
    std::vector<int> next(kThreads, 0);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (i > 0) {
            // Holds across all threads, so taking an id and queuing the record must happen as one
            // step. Otherwise a thread could take a lower id and queue it after another thread's
            // higher one.
            EXPECT_GT(sent[i].id, sent[i - 1].id);
        }
        const std::size_t colon = sent[i].text.find(':');
        const int thread = std::stoi(sent[i].text.substr(0, colon));
        // Each thread numbers its lines from 0, so next[thread] is the only number allowed; a
        // lost, doubled or swapped line breaks the match.
        EXPECT_EQ(std::stoi(sent[i].text.substr(colon + 1)), next[thread]++) << sent[i].text;
    }
    for (const Line& line : Shown()) EXPECT_EQ(line.state, kStateSent);
}

// The key's history is loaded once, at the first attach, and shown before the new lines, each day under its
// divider; the host's acknowledgements never touch it.
TEST_F(ViewerSupportChatTest, HistoryIsLoadedOnceAndShownBeforeTheNewLines) {
    // Three days back puts the loaded lines on another day than the new one, so two dividers are
    // expected.
    const std::uint64_t before = wallMs_ - 3 * kDayMs;
    history_.stored[kKey] = {{.outgoing = 1, .sender = "You", .text = "old question", .id = before},
                             {.outgoing = 0, .sender = "Office PC", .text = "old answer", .id = before + 1}};
    SetHistoryStore(history_.Store());
    AttachSession();
    Detach(kSession);
    AttachSession();
    EXPECT_EQ(history_.loads, std::vector<std::string>{kKey});

    OnMessage(kSession, kMessage, wallMs_, "new");
    // By its id alone this notice would cover the loaded lines too, since theirs are lower than
    // wallMs_. They must still keep kStateNone.
    OnMessage(kSession, kSeen, wallMs_, "");
    const std::vector<Line> lines = Snapped().lines;
    std::vector<std::string> texts;
    for (const Line& line : lines) texts.push_back(line.divider == 1 ? "-- " + line.text : line.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"-- " + DayLabel(before, wallMs_), "old question", "old answer",
                                               "-- Today", "new"}));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1].state, kStateNone) << "history lines are never acknowledged";
}

TEST_F(ViewerSupportChatTest, EveryAddedLineSavesTheHistoryAndTheLinesWithoutStatesAndClearingErasesIt) {
    const Line earlier{.outgoing = 0, .sender = "Office PC", .text = "earlier", .id = wallMs_ - kDayMs};
    history_.stored[kKey] = {earlier};
    SetHistoryStore(history_.Store());
    AttachSession();
    Send(kSession, "mine");
    OnMessage(kSession, kMessage, wallMs_ + 5, "theirs");
    OnMessage(kSession, kDelivered, wallMs_, "");  // no new line: no save
    Typing(kSession);
    MarkSeen(kSession);
    Written();
    // One save for the sent line and one for the received line; the acknowledgement, typing and
    // seen calls add none.
    EXPECT_EQ(history_.saves, 2);
    // The state is left at its default in these lines, so the comparison fails if a delivery state
    // gets into the store.
    const std::vector<Line> want = {earlier,
                                    {.outgoing = 1, .sender = "You", .text = "mine", .id = wallMs_},
                                    {.outgoing = 0, .sender = "Office PC", .text = "theirs", .id = wallMs_ + 5}};
    EXPECT_EQ(history_.stored[kKey], want);
    // Index 0 is the loaded line, so index 1 is the own one.
    EXPECT_EQ(Shown()[1].state, kStateDelivered) << "the conversation keeps its states";

    ClearHistory(kSession);
    Written();
    EXPECT_EQ(history_.erased, std::vector<std::string>{kKey});
    EXPECT_TRUE(history_.stored.empty());
    EXPECT_TRUE(Snapped().lines.empty());
    EXPECT_EQ(Unread(kSession), 0u);
}

// History needs an installed store that is enabled and a key; clearing erases the key even with the setting off,
// since the user asked for it.
TEST_F(ViewerSupportChatTest, HistoryIsKeptOnlyWithAnEnabledStoreAndAKey) {
    struct Case {
        const char* name;
        bool installed;
        bool enabled;
        std::string key;
        bool kept;
        bool erased;
    };
    const Case cases[] = {
        {"enabled, with a key", true, true, kKey, true, true},
        {"the setting is off", true, false, kKey, false, true},
        {"no key", true, true, "", false, false},
        {"no store", false, true, kKey, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own store, so its counts start at zero.
        MemoryHistory history;
        history.enabled = c.enabled;
        SetHistoryStore(c.installed ? history.Store() : HistoryStore{});
        AttachSession("Office PC", c.key);
        Send(kSession, "a line");
        ClearHistory(kSession);
        Written();
        // The store must be removed before history goes out of scope at the end of the pass, since
        // its functions refer to it.
        SetHistoryStore({});
        // All cases use the same session, and history is loaded only at a conversation's first
        // attach, so the next case needs a fresh one.
        Forget(kSession);
        EXPECT_EQ(history.loads.size(), c.kept ? 1u : 0u);
        EXPECT_EQ(history.saves, c.kept ? 1 : 0);
        EXPECT_EQ(history.erased.size(), c.erased ? 1u : 0u);
    }
}

TEST(CutUtf8Test, CutsOnCharacterBoundaries) {
    struct Case {
        std::string text;
        std::size_t max;
        std::string want;
    };
    // The euro sign case holds 2 + 3 = 5 bytes: a limit of 4 falls inside the character and gives
    // 2 bytes, a limit of 5 keeps it. If not even the first character fits, the result is empty.
    // The literal before "c" is split because c would otherwise be read as another digit of the
    // hex escape.
    const std::vector<Case> cases = {
        {"short", 10, "short"},
        {"exactly", 7, "exactly"},
        {"abcdef", 3, "abc"},
        {"ab\xE2\x82\xAC", 4, "ab"},            // a three-byte character cut after its second byte
        {"ab\xE2\x82\xAC" "c", 5, "ab\xE2\x82\xAC"},  // it ends exactly at the bound
        {"\xF0\x9F\x98\x80", 1, ""},
        {"", 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CutUtf8(c.text, c.max), c.want) << c.text << " / " << c.max;
}

TEST(ChatRecordTest, OnlyMessagesCarryTextAndTheTagTravelsByteReversed) {
    const std::vector<std::uint8_t> typing = chatwire::Encode(chatwire::Kind::Typing, 77, "ignored");
    // The record is only a header, so the text given to the encoder was dropped and not merely
    // left out of the length.
    ASSERT_EQ(typing.size(), stream::kChatHeaderBytes);
    EXPECT_EQ(std::string(typing.begin(), typing.begin() + 4), "!THC");
    const Sent decoded = Decode(typing);
    EXPECT_EQ(decoded.kind, kTyping);
    EXPECT_EQ(decoded.id, 77u);
    EXPECT_TRUE(decoded.text.empty());
    // Reads the same bytes with the shared decoder, so it and the test's own Decode must agree on
    // where the fields lie.
    const chatwire::Header header = chatwire::DecodeHeader(typing);
    EXPECT_EQ(header.member, 0u);
    EXPECT_EQ(header.kind, kTyping);
    EXPECT_EQ(header.id, 77u);
}

}  // namespace
}  // namespace vorlyn::supportchat::viewer
