/*
 * Checks the JSON text of a State in both directions, byte for byte when writing and member by
 * member when reading. A list of name and raw value pairs describes the pending fixture; With
 * changes one pair and Document joins the list into text, so a case can hold JSON that EncodeState
 * would not write. The decoding tests then ask whether the text is read, and where it is, compare
 * the resulting state field by field. The last test covers the string quoting on its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "managed/enrollment/state.h"
#include "tests/managed/enrollment/state_fixture.h"

namespace vorlyn::enrollment {
namespace {

using testing::PendingState;
using testing::RegisteredState;

// Parts of the fixture state, spelled out again so that the expected text does not come from the
// code under test.
const std::string kA64(64, 'a');
const std::string kFingerprint = std::string(32, 'b') + std::string(32, '7');
const std::string kC64(64, 'c');

std::string Q(const std::string& text) { return '"' + text + '"'; }

// The members of the pending fixture's text, as (name, raw JSON value).
using Members = std::vector<std::pair<std::string, std::string>>;

// The order is the one EncodeState must write, with blocked last, because the first test compares
// the joined text exactly.
Members PendingMembers() {
    return {{"schemaVersion", "1"},
            {"installationId", Q(kA64)},
            {"remoteId", Q("012345678")},
            {"identityFingerprint", Q(kFingerprint)},
            {"hostToken", Q(kC64)},
            {"deploymentCode", Q(testing::kCode)},
            {"deviceId", Q("")},
            {"companyId", Q("")},
            {"customerId", Q("")},
            {"deploymentCodeHash", Q(testing::kCodeHash)},
            {"restoreAccessPending", "false"},
            {"rejectionHttpStatus", "0"},
            {"rejectionDetails", R"({"format":"","reason":"","fields":[]})"},
            {"recoveryDeviceId", Q("")},
            {"recoveryCompanyId", Q("")},
            {"blocked", "false"}};
}

std::string Document(const Members& members) {
    std::string text = "{";
    // The size is 1 while only the brace has been written, so the first member gets no comma: (a,
    // 1) and (b, 2) become {"a":1,"b":2}.
    for (const auto& [name, value] : members) text += (text.size() > 1 ? "," : "") + Q(name) + ":" + value;
    return text + "}";
}

// The members with `name` set to `value` (added at the end when absent), or dropped for nullopt.
Members With(Members members, const std::string& name, const std::optional<std::string>& value) {
    // Works on its own copy of the list. A replaced member keeps its place, so the rest of the
    // text stays the same.
    const auto at = std::ranges::find(members, name, &Members::value_type::first);
    if (!value) {
        if (at != members.end()) members.erase(at);
    } else if (at != members.end()) {
        at->second = *value;
    } else {
        members.emplace_back(name, *value);
    }
    return members;
}

TEST(EncodeStateTest, WritesEveryMemberInOrderWithoutWhiteSpace) {
    // One exact comparison covers names, order, defaults and the lack of white space.
    EXPECT_EQ(EncodeState(PendingState()), Document(PendingMembers()));

    State refused = RegisteredState();
    refused.blocked = true;
    refused.rejectionHttpStatus = 409;
    refused.rejectionDetails = {"json", "expired_deployment_code", {"deploymentCode"}};
    refused.restoreAccessPending = true;
    refused.recoveryDeviceId = "old-dev";
    refused.recoveryCompanyId = "old-co";
    // Written out by hand with no empty defaults in the refusal and recovery members, so a member
    // written from the wrong field would show.
    EXPECT_EQ(EncodeState(refused),
              "{\"schemaVersion\":1,\"installationId\":" + Q(kA64) + ",\"remoteId\":\"012345678\"" +
                  ",\"identityFingerprint\":" + Q(kFingerprint) + ",\"hostToken\":" + Q(kC64) +
                  R"(,"deploymentCode":"","deviceId":"dev-01.a","companyId":"company:7","customerId":"Customer_9")" +
                  ",\"deploymentCodeHash\":" + Q(testing::kCodeHash) +
                  R"(,"restoreAccessPending":true,"rejectionHttpStatus":409,)" +
                  R"("rejectionDetails":{"format":"json","reason":"expired_deployment_code",)" +
                  R"("fields":["deploymentCode"]},)" +
                  R"("recoveryDeviceId":"old-dev","recoveryCompanyId":"old-co","blocked":true})");
}

TEST(EncodeStateTest, WritesInvalidStatesAsTheyStand) {
    State state;
    state.deviceId = "a\"b\\\n";
    // Above 2147483647, so passing through a signed 32-bit number would print a negative value.
    state.rejectionHttpStatus = 4000000000u;
    state.rejectionDetails.format = "xml";
    const std::string text = EncodeState(state);
    EXPECT_NE(text.find(R"("deviceId":"a\"b\\\u000a")"), std::string::npos) << text;
    // The format xml is not valid, so the details are written as an empty object instead of being
    // copied out.
    EXPECT_NE(text.find(R"("rejectionHttpStatus":4000000000,"rejectionDetails":{},)"), std::string::npos) << text;
}

TEST(DecodeStateTest, ReadsUpTo8192Bytes) {
    const std::string text = EncodeState(PendingState());
    ASSERT_LT(text.size(), 8192u);
    // White space after the object is allowed, so padding changes the length and nothing else:
    // 8192 bytes are read, 8193 are not.
    const std::string full = text + std::string(8192 - text.size(), ' ');
    ASSERT_TRUE(DecodeState(full).has_value());
    EXPECT_FALSE(DecodeState(full + " ").has_value());
}

TEST(DecodeStateTest, OptionalMembersTakeTheirDefaults) {
    State recovering = PendingState();
    recovering.blocked = true;
    recovering.rejectionHttpStatus = 422;
    recovering.rejectionDetails = {"json", "platform_rejected", {"platform"}};
    recovering.restoreAccessPending = true;
    recovering.recoveryDeviceId = "old-dev";
    recovering.recoveryCompanyId = "old-co";
    // The same state without the optional members, written by hand: the defaults must come back.
    Members members = PendingMembers();
    // These five are the only members of the list that may be left out; the next test shows that
    // leaving out others, such as deploymentCodeHash or blocked, is refused.
    for (const char* optional :
         {"restoreAccessPending", "rejectionHttpStatus", "rejectionDetails", "recoveryDeviceId", "recoveryCompanyId"}) {
        members = With(members, optional, std::nullopt);
    }
    // A block without a refusal status is a valid state, so the text can still be read once the
    // status is gone.
    members = With(members, "blocked", "true");
    const auto decoded = DecodeState(Document(members));
    ASSERT_TRUE(decoded.has_value());
    // Starts from the full state and resets just the five left out, so the remaining fields must
    // have come from the text.
    State expected = recovering;
    expected.rejectionHttpStatus = 0;
    expected.rejectionDetails = {};
    expected.restoreAccessPending = false;
    expected.recoveryDeviceId.clear();
    expected.recoveryCompanyId.clear();
    EXPECT_TRUE(testing::SameState(*decoded, expected));

    // The counterpart: when the optional members are present, their values must win over the
    // defaults.
    const auto full = DecodeState(EncodeState(recovering));
    ASSERT_TRUE(full.has_value());
    EXPECT_TRUE(testing::SameState(*full, recovering));
}

TEST(DecodeStateTest, ChecksEveryMembersKindAndLength) {
    // One byte over the limits of 64 for the hex members and 128 for the identifiers.
    const std::string k65(65, 'a');
    const std::string k129(129, 'x');
    const struct {
        const char* name;
        std::optional<std::string> value;  // nullopt: member left out
        bool decodes;
    } cases[] = {
        {"schemaVersion", "2", false},
        {"schemaVersion", Q("1"), false},
        {"schemaVersion", std::nullopt, false},
        {"installationId", Q(""), false},
        {"installationId", Q(k65), false},
        {"installationId", "12", false},
        {"installationId", Q(std::string(63, 'a') + "\\u0009"), false},
        {"installationId", std::nullopt, false},
        {"remoteId", Q("0123456789"), false},
        {"remoteId", "12345678", false},
        {"identityFingerprint", std::nullopt, false},
        {"hostToken", Q(""), false},
        {"deploymentCode", Q(k65), false},
        {"deploymentCode", std::nullopt, false},
        {"deviceId", Q(k129), false},
        {"deviceId", "null", false},
        {"companyId", std::nullopt, false},
        {"customerId", "[]", false},
        {"blocked", std::nullopt, false},
        {"blocked", Q("true"), false},
        {"blocked", "1", false},
        {"blocked", "true", true},
        {"deploymentCodeHash", std::nullopt, false},
        {"deploymentCodeHash", Q(""), false},
        {"restoreAccessPending", "1", false},
        {"restoreAccessPending", "null", false},
        {"rejectionHttpStatus", "600", false},
        {"rejectionHttpStatus", "-1", false},
        {"rejectionHttpStatus", "18446744073709551616", false},
        {"rejectionHttpStatus", Q("0"), false},
        {"rejectionHttpStatus", "404", false},  // read, but no refusal status
        {"rejectionHttpStatus", "403", false},  // a refusal needs the block
        {"rejectionDetails", "{}", false},
        {"rejectionDetails", "null", false},
        {"rejectionDetails", R"({"format":"","reason":"","fields":[1]})", false},
        {"rejectionDetails", R"({"format":"","reason":"","fields":{}})", false},
        {"rejectionDetails", R"({"format":"non_json","reason":"","fields":[]})", false},  // no refusal status
        {"rejectionDetails", R"({"format":"aaaaaaaaaaaaaaaaa","reason":"","fields":[]})", false},
        {"rejectionDetails", R"({"format":"","reason":"","fields":[],"extra":1})", true},
        {"recoveryDeviceId", Q(k129), false},
        {"recoveryDeviceId", Q("dev"), false},  // without restoreAccessPending
        {"recoveryCompanyId", "7", false},
        {"recoveryCompanyId", Q("co"), false},  // without a recovery device
        {"note", Q("members nobody knows are passed over"), true},
    };
    for (const auto& c : cases) {
        // PendingMembers() builds a new list for every row, so no change carries over to the next.
        const std::string text = Document(With(PendingMembers(), c.name, c.value));
        SCOPED_TRACE(text);
        EXPECT_EQ(DecodeState(text).has_value(), c.decodes);
    }
}

TEST(DecodeStateTest, ReadsTheRefusalStatusOnlyWithinHttpRange) {
    const struct {
        const char* status;
        // Cut down to 32 bits, both 4294967699 and -4294966893 would become 403 and pass, so the
        // range has to be checked before the value is narrowed.
        bool decodes;
    } cases[] = {{"403", true}, {"600", false}, {"4294967699", false} /* 2^32 + 403 */, {"-4294966893", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Without the block even 403 would be refused, and the rows could not tell a bad range
        // from a missing block.
        const Members blocked = With(PendingMembers(), "blocked", "true");
        EXPECT_EQ(DecodeState(Document(With(blocked, "rejectionHttpStatus", c.status))).has_value(), c.decodes);
    }
}

TEST(DecodeStateTest, RefusesTextsThatAreNotOneStrictObject) {
    const std::string valid = EncodeState(PendingState());
    // Taking off the last character removes the closing brace, so that one more member can be
    // added. The second hostToken has the same value as the first and is still refused. In the
    // last row C3 opens a two-byte character, but a quote follows it.
    const std::string cases[] = {
        "",
        "[]",
        "null",
        "{",
        valid + "x",
        valid + valid,
        "[" + valid + "]",
        valid.substr(0, valid.size() - 1) + ",\"hostToken\":" + Q(kC64) + "}",  // a member twice
        valid.substr(0, valid.size() - 1) + ",\"note\":\"\xC3\"}",               // broken UTF-8
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(DecodeState(text).has_value());
    }
    // White space before and after the object is no second value, so it is accepted.
    EXPECT_TRUE(DecodeState(" \t\r\n" + valid + "\n").has_value());
}

TEST(QuoteTest, EscapesOnlyQuotesBackslashesAndControlBytes) {
    const struct {
        std::string value;
        std::string quoted;
    } cases[] = {
        {"", R"("")"},
        {"\t", R"("\u0009")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {R"(a\b)", R"("a\\b")"},
        {std::string("\0\x1F\n", 3), R"("\u0000\u001f\u000a")"},
        {"\x7F/", "\"\x7F/\""},
        {"caf\xC3\xA9 \xFF", "\"caf\xC3\xA9 \xFF\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quoted);
        EXPECT_EQ(Quote(c.value), c.quoted);
    }
}

}  // namespace
}  // namespace vorlyn::enrollment
