// The viewer's support-chat conversations: the records they write to the host, delivery states, typing, unread
// counts and announcements, and what a snapshot shows after the session ended.
#include "calls/supportchat/viewer_support_chat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/supportchat/chat_record.h"
#include "calls/supportchat/chat_text.h"
#include "foundation/byte_reader.h"
#include "host/session/stream/record_sizes.h"
#include "host/session/stream/stream_tags.h"

namespace vorlyn::supportchat::viewer {
namespace {

struct Sent {
    std::uint16_t kind = 0;
    std::uint64_t id = 0;
    std::string text;
};

// Decodes what the conversation wrote, checking every record's header.
Sent Decode(const std::vector<std::uint8_t>& record) {
    ByteReader reader(record);
    EXPECT_EQ(reader.U32(), stream::kTagChat);
    EXPECT_EQ(reader.U16(), 0u);
    Sent sent;
    sent.kind = reader.U16();
    const std::uint32_t length = reader.U32();
    sent.id = reader.U64();
    EXPECT_EQ(record.size(), stream::kChatHeaderBytes + length);
    sent.text.assign(record.begin() + stream::kChatHeaderBytes, record.end());
    return sent;
}

constexpr std::uint16_t kMessage = 0, kTyping = 1, kDelivered = 2, kSeen = 3;

class ViewerSupportChatTest : public testing::Test {
protected:
    void SetUp() override {
        SetClocks([this] { return wallMs_; }, [this] { return steadyMs_; });
        SetChangeHook([this] { ++changes_; });
    }
    void TearDown() override {
        SetChangeHook(nullptr);
        Forget(kSession);
        SetClocks(nullptr, nullptr);
    }
    void AttachSession(const std::string& peer = "Office PC") {
        Attach(kSession, peer, "483920117", [this](const std::uint8_t* bytes, std::size_t length) {
            sent_.push_back(Decode({bytes, bytes + length}));
            return true;
        });
    }
    Snapshot Snapped() {
        Snapshot snapshot;
        EXPECT_TRUE(Snap(kSession, snapshot));
        return snapshot;
    }

    static constexpr std::uint64_t kSession = 41;
    std::uint64_t wallMs_ = 1'700'000'000'000;
    std::int64_t steadyMs_ = 50'000;
    int changes_ = 0;
    std::vector<Sent> sent_;
};

TEST_F(ViewerSupportChatTest, AReceivedMessageIsAcknowledgedCountedAndAnnouncedOnce) {
    AttachSession();
    OnMessage(kSession, kMessage, 900, "Hello there");
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].kind, kDelivered);
    EXPECT_EQ(sent_[0].id, 900u);
    EXPECT_EQ(Unread(kSession), 1u);

    std::string sender, text;
    ASSERT_TRUE(TakeNewMessage(kSession, sender, text));
    EXPECT_EQ(sender, "Office PC");
    EXPECT_EQ(text, "Hello there");
    EXPECT_FALSE(TakeNewMessage(kSession, sender, text));

    OnMessage(kSession, kMessage, 901, "");  // empty lines are no messages
    OnMessage(kSession, 7, 902, "unknown kind");
    EXPECT_EQ(Unread(kSession), 1u);
    EXPECT_EQ(Snapped().lines.size(), 1u);
}

TEST_F(ViewerSupportChatTest, MarkSeenClearsTheUnreadCountAndTellsThePeerOnlyOfNewMessages) {
    AttachSession();
    OnMessage(kSession, kMessage, 900, "one");
    OnMessage(kSession, kMessage, 950, "two");
    EXPECT_EQ(Unread(kSession), 2u);
    sent_.clear();

    MarkSeen(kSession);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].kind, kSeen);
    EXPECT_EQ(sent_[0].id, 950u);
    EXPECT_EQ(Unread(kSession), 0u);
    std::string sender, text;
    EXPECT_FALSE(TakeNewMessage(kSession, sender, text));

    MarkSeen(kSession);
    EXPECT_EQ(sent_.size(), 1u);
}

TEST_F(ViewerSupportChatTest, OwnMessagesGetIncreasingIdsAndTheHostsNoticesRaiseTheirState) {
    AttachSession();
    Send(kSession, "first");
    Send(kSession, "second");  // same millisecond
    wallMs_ -= 10'000;         // the clock steps back
    Send(kSession, "third");
    ASSERT_EQ(sent_.size(), 3u);
    EXPECT_EQ(sent_[0].kind, kMessage);
    EXPECT_EQ(sent_[0].text, "first");
    EXPECT_EQ(sent_[1].id, sent_[0].id + 1);
    EXPECT_EQ(sent_[2].id, sent_[0].id + 2);

    OnMessage(kSession, kSeen, sent_[0].id, "");
    OnMessage(kSession, kDelivered, sent_[1].id, "");  // never lowers the first line's state
    const Snapshot snapshot = Snapped();
    ASSERT_EQ(snapshot.lines.size(), 3u);
    EXPECT_EQ(snapshot.lines[0].state, kStateSeen);
    EXPECT_EQ(snapshot.lines[1].state, kStateDelivered);
    EXPECT_EQ(snapshot.lines[2].state, kStateSent);
    EXPECT_EQ(snapshot.lines[2].sender, "You");
    EXPECT_EQ(snapshot.lines[2].outgoing, 1);
    EXPECT_EQ(Unread(kSession), 0u);
}

TEST_F(ViewerSupportChatTest, LongMessagesAreCutOnACharacterAndEmptyOnesAreNotSent) {
    AttachSession();
    Send(kSession, "");
    EXPECT_TRUE(sent_.empty());
    // 2047 ASCII bytes and a two-byte character: the character does not fit whole.
    Send(kSession, std::string(2047, 'a') + "\xC3\xA9");
    // 2046 ASCII bytes and a two-byte character: exactly 2048 bytes, sent whole.
    Send(kSession, std::string(2046, 'a') + "\xC3\xA9");
    ASSERT_EQ(sent_.size(), 2u);
    EXPECT_EQ(sent_[0].text, std::string(2047, 'a'));
    EXPECT_EQ(sent_[1].text, std::string(2046, 'a') + "\xC3\xA9");
}

TEST_F(ViewerSupportChatTest, TypingNoticesAreSpacedAndThePeersTypingShowsForFourSeconds) {
    AttachSession();
    Typing(kSession);
    steadyMs_ += 1999;
    Typing(kSession);
    steadyMs_ += 1;
    Typing(kSession);
    ASSERT_EQ(sent_.size(), 2u);
    EXPECT_EQ(sent_[0].kind, kTyping);
    EXPECT_TRUE(sent_[0].text.empty());

    OnMessage(kSession, kTyping, 0, "");
    EXPECT_TRUE(Snapped().typing);
    steadyMs_ += 4000;
    EXPECT_FALSE(Snapped().typing);
    OnMessage(kSession, kTyping, 0, "");
    OnMessage(kSession, kMessage, 5, "done typing");
    EXPECT_FALSE(Snapped().typing);
}

TEST_F(ViewerSupportChatTest, AfterDetachTheLinesStayButNothingIsSentOrReceived) {
    AttachSession("");
    OnMessage(kSession, kMessage, 5, "hi");
    Detach(kSession);
    sent_.clear();
    Send(kSession, "too late");
    OnMessage(kSession, kMessage, 6, "ignored");
    Typing(kSession);
    EXPECT_TRUE(sent_.empty());

    const Snapshot snapshot = Snapped();
    EXPECT_FALSE(snapshot.canSend);
    EXPECT_TRUE(snapshot.ended);
    EXPECT_EQ(snapshot.peer, kDefaultPeerName);
    ASSERT_EQ(snapshot.lines.size(), 1u);
    EXPECT_EQ(snapshot.lines[0].sender, kDefaultPeerName);
    EXPECT_TRUE(Available(kSession));

    ClearHistory(kSession);
    EXPECT_FALSE(Available(kSession));
    Forget(kSession);
    Snapshot untouched;
    untouched.peer = "kept";
    EXPECT_FALSE(Snap(kSession, untouched));
    EXPECT_EQ(untouched.peer, "kept");
}

TEST_F(ViewerSupportChatTest, ReattachingContinuesTheConversationAndEveryChangeRunsTheHook) {
    AttachSession();
    OnMessage(kSession, kMessage, 5, "before the reconnect");
    Detach(kSession);
    const int before = changes_;
    AttachSession();
    EXPECT_EQ(changes_, before + 1);
    const Snapshot snapshot = Snapped();
    EXPECT_TRUE(snapshot.canSend);
    EXPECT_EQ(snapshot.lines.size(), 1u);
    EXPECT_EQ(snapshot.unread, 1u);
}

TEST_F(ViewerSupportChatTest, RecordsOfUnknownSessionsAreIgnored) {
    OnMessage(999, kMessage, 1, "nobody attached this");
    Send(999, "nor this");
    EXPECT_EQ(Unread(999), 0u);
    EXPECT_FALSE(Available(999));
    EXPECT_EQ(changes_, 0);
}

TEST(CutUtf8Test, CutsOnCharacterBoundaries) {
    struct Case {
        std::string text;
        std::size_t max;
        std::string want;
    };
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
    ASSERT_EQ(typing.size(), stream::kChatHeaderBytes);
    EXPECT_EQ(std::string(typing.begin(), typing.begin() + 4), "!THC");
    const Sent decoded = Decode(typing);
    EXPECT_EQ(decoded.kind, kTyping);
    EXPECT_EQ(decoded.id, 77u);
    EXPECT_TRUE(decoded.text.empty());
    const chatwire::Header header = chatwire::DecodeHeader(typing);
    EXPECT_EQ(header.member, 0u);
    EXPECT_EQ(header.kind, kTyping);
    EXPECT_EQ(header.id, 77u);
}

}  // namespace
}  // namespace vorlyn::supportchat::viewer
