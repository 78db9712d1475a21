/*
 * Checks the text lines the rendezvous service sends and the requests it reads. On the way out, an
 * Introduction or a short text goes through a line builder, and the result is compared byte for
 * byte or read back with the scan helpers that stand in for a client. Builders that take text
 * return an empty result when a value cannot be written. On the way in, ParseRequest sorts a line
 * into one alternative of a variant, while ParseProbe handles the udp_probe message apart from the
 * others.
 */
#include "tools/rendezvous/signaling_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "tests/tools/rendezvous/client_scan.h"

namespace vorlyn::rendezvous {
namespace {

using test::ScanCandidates;
using test::ScannedCandidate;
using test::ScanString;

// Holds one candidate of each type, observed first. Tests that need something else change their
// own copy.
Introduction SampleIntroduction() {
    return {"5f2a",
            "c0ffee",
            "123456789",
            kRoleViewer,
            {{{"203.0.113.7", 40000}, kCandidateObserved}, {{"192.168.1.20", 9876}, kCandidateAnnounced}}};
}

TEST(SignalingLines, PeerInfoHasTheWireFormTheClientsScan) {
    const auto line = PeerInfoLine(SampleIntroduction());
    ASSERT_TRUE(line);
    // The whole text is pinned, including member order, the closing newline and the type names: an
    // observed candidate is written as srflx and an announced one as host.
    EXPECT_EQ(*line,
              "{\"type\":\"peer_info\",\"session_id\":\"5f2a\",\"session_token\":\"c0ffee\",\"peer_id\":\"123456789\","
              "\"role\":\"viewer\",\"candidates\":[{\"ip\":\"203.0.113.7\",\"port\":40000,\"type\":\"srflx\"},"
              "{\"ip\":\"192.168.1.20\",\"port\":9876,\"type\":\"host\"}]}\n");
}

TEST(SignalingLines, ClientScanReadsEveryFieldOfPeerInfo) {
    Introduction introduction = SampleIntroduction();
    introduction.role = kRoleHost;
    // An address with colons of its own checks that the scan does not take them for the separator
    // between a name and its value.
    introduction.candidates.push_back({{"fe80::1:2", 9876}, kCandidateAnnounced});
    const auto line = PeerInfoLine(introduction);
    ASSERT_TRUE(line);

    // The message's "type" must win over the candidates' nested ones, and "role" "host" over the
    // candidate type "host".
    EXPECT_EQ(ScanString(*line, "type"), "peer_info");
    EXPECT_EQ(ScanString(*line, "session_id"), "5f2a");
    EXPECT_EQ(ScanString(*line, "session_token"), "c0ffee");
    EXPECT_EQ(ScanString(*line, "peer_id"), "123456789");
    EXPECT_EQ(ScanString(*line, "role"), "host");
    EXPECT_EQ(ScanCandidates(*line),
              (std::vector<ScannedCandidate>{
                  {"203.0.113.7", 40000, "srflx"}, {"192.168.1.20", 9876, "host"}, {"fe80::1:2", 9876, "host"}}));
}

TEST(SignalingLines, PeerInfoWithoutCandidatesHasAnEmptyList) {
    Introduction introduction = SampleIntroduction();
    introduction.candidates.clear();
    const auto line = PeerInfoLine(introduction);
    ASSERT_TRUE(line);
    // The member stays in the line with an empty array instead of being left out, and it is still
    // the last one.
    EXPECT_NE(line->find("\"candidates\":[]}"), std::string::npos);
    EXPECT_TRUE(ScanCandidates(*line).empty());
}

TEST(SignalingLines, RepliesCarryTheirTypeAndValues) {
    const auto ack = RegisterAckLine("ab12");
    ASSERT_TRUE(ack);
    EXPECT_EQ(*ack, "{\"type\":\"register_ack\",\"token\":\"ab12\"}\n");
    // This line holds no variable text, so there is nothing to refuse and the result is compared
    // directly, without testing for an empty one first.
    EXPECT_EQ(HeartbeatAckLine(), "{\"type\":\"heartbeat_ack\"}\n");
    const auto error = ErrorLine(kErrorTargetOffline);
    ASSERT_TRUE(error);
    EXPECT_EQ(ScanString(*error, "type"), "error");
    EXPECT_EQ(ScanString(*error, "message"), kErrorTargetOffline);
    EXPECT_EQ(*ErrorLine(kErrorIdInUse), "{\"type\":\"error\",\"message\":\"id_in_use\"}\n");
}

TEST(SignalingLines, UnsafeTextsAreRefusedInsteadOfWritten) {
    // Handed to the cases as a parameter, because lambdas that become plain function pointers
    // cannot capture it.
    const std::string tooLong(65, 'a');
    // Each case spoils one field. Written as it stands, the first session id would close its
    // string early and put a second role, host, ahead of the real one, viewer.
    const struct {
        const char* what;
        void (*spoil)(Introduction&, const std::string&);
    } cases[] = {
        {"quote in session id", [](Introduction& i, const std::string&) { i.sessionId = "a\",\"role\":\"host"; }},
        {"empty token", [](Introduction& i, const std::string&) { i.sessionToken.clear(); }},
        {"space in peer id", [](Introduction& i, const std::string&) { i.peerId = "123 456"; }},
        {"backslash in peer id", [](Introduction& i, const std::string&) { i.peerId = "12\\"; }},
        {"overlong peer id", [](Introduction& i, const std::string& s) { i.peerId = s; }},
        {"brace in candidate ip", [](Introduction& i, const std::string&) { i.candidates[0].endpoint.ip = "1}"; }},
        {"newline in candidate ip", [](Introduction& i, const std::string&) { i.candidates[1].endpoint.ip = "1\n"; }},
    };
    for (const auto& testCase : cases) {
        // A fresh sample for each case leaves the spoiled field as the only reason for a refusal.
        Introduction introduction = SampleIntroduction();
        testCase.spoil(introduction, tooLong);
        EXPECT_FALSE(PeerInfoLine(introduction)) << testCase.what;
    }
    EXPECT_FALSE(RegisterAckLine("to\"ken"));
    EXPECT_FALSE(RegisterAckLine(""));
    EXPECT_FALSE(ErrorLine("say \"hi\""));
    EXPECT_FALSE(ErrorLine("two\nlines"));
    EXPECT_FALSE(ErrorLine("back\\slash"));
}

TEST(SignalingRequests, RegisterTakesIdAndAnnouncedAddress) {
    const auto request =
        ParseRequest(R"({"type":"register","id":"123456789","lan_ip":"192.168.1.20","lan_port":9876})");
    // get_if gives null for any other alternative, and its pointer refers into request, which
    // therefore has to stay a named variable.
    const auto* registration = std::get_if<RegisterRequest>(&request);
    ASSERT_NE(registration, nullptr);
    EXPECT_EQ(registration->id, "123456789");
    EXPECT_EQ(registration->local, (Endpoint{"192.168.1.20", 9876}));

    // A missing port is filled in with kClientStreamPort, whereas a port that is present but out
    // of range makes the request malformed, as the classification test shows.
    const auto withoutPort = ParseRequest(R"({"type":"register","id":"1","lan_ip":"::1"})");
    ASSERT_TRUE(std::holds_alternative<RegisterRequest>(withoutPort));
    EXPECT_EQ(std::get<RegisterRequest>(withoutPort).local, (Endpoint{"::1", kClientStreamPort}));

    // Only an address of the client's own network is kept: a stated public address is what a stranger
    // would aim a host's hole punch with. The registration itself stands.
    const struct {
        const char* lanIp;
        bool kept;
    } kinds[] = {{"10.1.2.3", true},      {"172.16.0.9", true},   {"192.168.0.1", true}, {"100.64.7.7", true},
                 {"169.254.1.1", true},   {"127.0.0.1", true},    {"fd00::7", true},     {"fe80::7", true},
                 {"198.51.100.7", false}, {"172.32.0.1", false},  {"100.128.0.1", false}, {"0.0.0.0", false},
                 {"255.255.255.255", false}, {"224.0.0.251", false}, {"2001:db8::7", false},
                 {"::ffff:198.51.100.7", false}};
    // Several kinds sit on either side of a range's end. The private 172 block runs from second
    // octet 16 to 31, so 16 is kept and 32 is not; the shared 100 block runs from 64 to 127, so 64
    // is kept and 128 is not.
    for (const auto& kind : kinds) {
        const auto stated = ParseRequest(std::string(R"({"type":"register","id":"1","lan_ip":")") + kind.lanIp +
                                         R"(","lan_port":53})");
        ASSERT_TRUE(std::holds_alternative<RegisterRequest>(stated)) << kind.lanIp;
        EXPECT_EQ(std::get<RegisterRequest>(stated).local.has_value(), kind.kept) << kind.lanIp;
    }

    // Stating no address is allowed and leaves local empty, the same result as for a public one.
    // Text that is no address at all is malformed instead.
    const auto withoutAddress = ParseRequest(R"({"type":"register","id":"1"})");
    ASSERT_TRUE(std::holds_alternative<RegisterRequest>(withoutAddress));
    EXPECT_FALSE(std::get<RegisterRequest>(withoutAddress).local);
}

TEST(SignalingRequests, EachLineIsClassified) {
    // The order has to match the alternatives of the variant ParseRequest returns, since the check
    // below compares the enum value with index().
    enum Kind { Ignored, Malformed, Register, Heartbeat, Connect };
    // Ignored covers text that is not one acceptable JSON object and types not handled here;
    // Malformed means a known request whose members are missing or unusable. The line is a
    // std::string so that one case can hold a zero byte: 20 characters of valid JSON plus 3 stray
    // bytes make its length of 23.
    const struct {
        std::string line;
        Kind kind;
    } cases[] = {
        {R"({"type":"heartbeat"})", Heartbeat},
        {R"({"type":"connect_request","target_id":"987654321"})", Connect},
        {R"({"type":"register","id":"1","lan_ip":"10.0.0.1","lan_port":1})", Register},
        {"", Ignored},
        {"not json", Ignored},
        {std::string("{\"type\":\"heartbeat\"}\0\x01\xff", 23), Ignored},
        {R"({"type":"heartbeat"} trailing)", Ignored},
        {R"(["type","heartbeat"])", Ignored},
        {R"({"id":"1"})", Ignored},
        {R"({"type":7})", Ignored},
        {R"({"type":"udp_probe","id":"1","token":"t"})", Ignored},
        {R"({"type":"register","type":"heartbeat"})", Ignored},  // duplicate member
        {std::string(20, '[') + std::string(20, ']'), Ignored},  // nested too deep
        {R"({"type":"register"})", Malformed},
        {R"({"type":"register","id":9})", Malformed},
        {R"({"type":"register","id":"1\"2"})", Malformed},
        {R"({"type":"register","id":"a b"})", Malformed},
        {R"({"type":"register","id":")" + std::string(65, '1') + R"("})", Malformed},
        {R"({"type":"register","id":"1","lan_ip":"host.example"})", Malformed},
        {R"({"type":"register","id":"1","lan_ip":"10.0.0.1:9876"})", Malformed},
        {R"({"type":"register","id":"1","lan_ip":"10.0.0.1","lan_port":0})", Malformed},
        {R"({"type":"register","id":"1","lan_ip":"10.0.0.1","lan_port":65536})", Malformed},
        {R"({"type":"register","id":"1","lan_ip":"10.0.0.1","lan_port":"9876"})", Malformed},
        {R"({"type":"connect_request"})", Malformed},
        {R"({"type":"connect_request","target_id":"1,2"})", Malformed},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(ParseRequest(testCase.line).index(), static_cast<std::size_t>(testCase.kind)) << testCase.line;
    }
}

TEST(SignalingRequests, ProbeNeedsTypeIdAndSafeToken) {
    const auto probe = ParseProbe(R"({"type":"udp_probe","id":"123456789","token":"abc"})");
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->id, "123456789");
    EXPECT_EQ(probe->token, "abc");
    // In turn: no token, another message's type, a quote inside the token, text that is not JSON,
    // and nothing at all.
    for (const char* datagram :
         {R"({"type":"udp_probe","id":"123456789"})", R"({"type":"register","id":"1","token":"a"})",
          R"({"type":"udp_probe","id":"1","token":"a\"b"})", "udp_probe", ""}) {
        EXPECT_FALSE(ParseProbe(datagram)) << datagram;
    }
}

}  // namespace
}  // namespace vorlyn::rendezvous
