// The chat record readers of both features: what the encoders write reads back, and what a peer may not send is
// refused.
#include "calls/supportchat/chat_record.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "foundation/byte_writer.h"
#include "host/session/stream/record_sizes.h"
#include "host/session/stream/stream_tags.h"

namespace vorlyn::chatwire {
namespace {

// HeaderOf and TextOf return views into the caller's vector, so the record must outlive them. It
// must also hold at least kChatHeaderBytes bytes, since first() and subspan() are undefined past
// the end.
std::span<const std::uint8_t> HeaderOf(const std::vector<std::uint8_t>& record) {
    return std::span(record).first(stream::kChatHeaderBytes);
}

std::span<const std::uint8_t> TextOf(const std::vector<std::uint8_t>& record) {
    return std::span(record).subspan(stream::kChatHeaderBytes);
}

// A record laid out field by field, so that every field can be wrong.
std::vector<std::uint8_t> Raw(std::uint16_t sender, std::uint16_t kind, std::uint32_t lengthField,
                              const std::string& text, std::uint32_t tag = stream::kTagChat) {
    std::vector<std::uint8_t> record(stream::kChatHeaderBytes + text.size());
    // The vector gets its full size beforehand because the writer fills a span and cannot grow it.
    // The calls follow the wire order, 4 + 2 + 2 + 4 + 8 = 20 header bytes, and lengthField goes
    // in as given even when it disagrees with the text.
    SpanWriter(record).U32(tag).U16(sender).U16(kind).U32(lengthField).U64(1'700'000'000'123).Bytes(
        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    return record;
}

TEST(ChatRecordReadTest, SupportRecordsOfEveryKindReadBack) {
    const std::string hello = "h\xC3\xA9llo";
    // Every kind is encoded with the same text, so the loop also shows that the encoder drops it
    // for all kinds but Message.
    for (const Kind kind : {Kind::Message, Kind::Typing, Kind::Delivered, Kind::Seen}) {
        const std::vector<std::uint8_t> record = Encode(kind, 1'700'000'000'456, hello);
        const auto read = ReadSupport(HeaderOf(record), TextOf(record));
        ASSERT_TRUE(read) << static_cast<int>(kind) << ": " << read.error().message;
        EXPECT_EQ(read->kind, kind);
        EXPECT_EQ(read->id, 1'700'000'000'456u);
        EXPECT_EQ(read->text, kind == Kind::Message ? hello : "");
    }
    const std::vector<std::uint8_t> longest = Encode(Kind::Message, 9, std::string(2048, 'x'));
    EXPECT_TRUE(ReadSupport(HeaderOf(longest), TextOf(longest)));
}

TEST(ChatRecordReadTest, MeetingMessagesReadBackWithTheirIdInMillisecondsAndTimeInSeconds) {
    const auto record = EncodeMeeting(7, 1'700'000'000'999, "hi all");
    ASSERT_TRUE(record);
    // Checked on the raw bytes, because an encoder and a reader that both had the order wrong
    // would still agree with each other.
    EXPECT_EQ(std::string(record->begin(), record->begin() + 4), "!THC");
    const auto read = ReadMeeting(HeaderOf(*record), TextOf(*record));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->sender, 7u);
    EXPECT_EQ(read->id, 1'700'000'000'999u);
    // The division drops the remainder: 1'700'000'000'999 ms becomes 1'700'000'000 s and is not
    // rounded up.
    EXPECT_EQ(read->timeSeconds, 1'700'000'000u);
    EXPECT_EQ(read->text, "hi all");
}

TEST(ChatRecordReadTest, MeetingLinesThatAreEmptyOrTooLongAreRefusedNotCut) {
    EXPECT_FALSE(EncodeMeeting(0, 1, ""));
    EXPECT_FALSE(EncodeMeeting(0, 1, std::string(2049, 'a')));
    const auto longest = EncodeMeeting(0, 1, std::string(2048, 'a'));
    ASSERT_TRUE(longest);
    EXPECT_EQ(longest->size(), stream::kChatHeaderBytes + 2048);
}

TEST(ChatRecordReadTest, MalformedRecordsAreRefused) {
    // The values are bits, so kBoth (3) matches the mask of either reader in the loop below.
    enum Reader { kSupport = 1, kMeeting = 2, kBoth = 3 };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> record;
        Reader refusedBy;
    };
    const std::string tooLong(2049, 'a');
    // Each case isolates one reason for refusal. The 2049-byte message, for example, carries a
    // matching length field, so only the size limit can refuse it.
    const Case cases[] = {
        {"another tag", Raw(0, 0, 2, "hi", stream::kTagCameraFrame), kBoth},
        {"length field beyond the text", Raw(0, 0, 3, "hi"), kBoth},
        {"length field short of the text", Raw(0, 0, 1, "hi"), kBoth},
        {"empty message", Raw(0, 0, 0, ""), kBoth},
        {"message over 2048 bytes", Raw(0, 0, 2049, tooLong), kBoth},
        {"typing with text", Raw(0, 1, 2, "hi"), kBoth},
        {"seen with text", Raw(0, 3, 1, "x"), kBoth},
        {"unknown kind", Raw(0, 4, 0, ""), kBoth},
        {"largest kind", Raw(0, 0xFFFF, 2, "hi"), kBoth},
        {"support record with a member", Raw(3, 0, 2, "hi"), kSupport},
        {"a notice, which meetings do not send", Raw(0, 2, 0, ""), kMeeting},
    };
    for (const Case& c : cases) {
        const auto header = HeaderOf(c.record);
        const auto text = TextOf(c.record);
        // Comparing for equality also checks acceptance: the record with member 3 must pass
        // ReadMeeting, and the kind 2 notice must pass ReadSupport.
        EXPECT_EQ(!ReadSupport(header, text), (c.refusedBy & kSupport) != 0) << c.name;
        EXPECT_EQ(!ReadMeeting(header, text), (c.refusedBy & kMeeting) != 0) << c.name;
    }
    // A header that is not the chat header's size, however its bytes look.
    const std::vector<std::uint8_t> record = Raw(0, 0, 2, "hi");
    // The record itself is valid and its header is only cut to 19 of 20 bytes, so the size alone
    // must cause the refusal.
    EXPECT_FALSE(ReadSupport(std::span(record).first(19), TextOf(record)));
    EXPECT_FALSE(ReadMeeting(std::span(record).first(19), TextOf(record)));
    EXPECT_FALSE(ReadSupport({}, {}));
}

}  // namespace
}  // namespace vorlyn::chatwire
