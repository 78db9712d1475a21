/*
 * Runs Exchange against a scripted transport and save, and checks what is sent, what is saved,
 * which outcome is returned and what is left in the caller's state. Each test starts from a
 * pending or registered fixture state, since that decides whether an enrolment or a heartbeat goes
 * out. Run records both callbacks in the fixture, so an empty list proves that Exchange stopped
 * before that step. Failure cases also compare the whole state with a fresh fixture to catch
 * partial changes.
 */
#include "managed/enrollment/exchange.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/managed/enrollment/state_fixture.h"

namespace vorlyn::enrollment {
namespace {

using testing::PendingState;
using testing::RegisteredState;
using testing::SameState;

// One call of the transport, with its arguments in the order Exchange passes them.
struct Sent {
    bool enrol = false;
    std::string token;
    std::string body;
};

// A scripted server and store: one answer, every request and every saved state kept.
class ExchangeTest : public ::testing::Test {
protected:
    // Passes state by reference, so a test sees what Exchange did to it. The same answer is given
    // to each request, and saves is what the store reports back.
    Outcome Run(State& state, Response answer, bool saves = true) {
        const Transport transport = [this, answer](bool enrol, const std::string& token, const std::string& body) {
            sent_.push_back({enrol, token, body});
            return answer;
        };
        const Save save = [this, saves](const State& s) {
            // Recorded before the result is returned, so saved_ counts attempts, including those
            // that report failure.
            saved_.push_back(s);
            return saves;
        };
        return Exchange(state, facts_, transport, save);
    }

    // An answer naming this installation, with the given identifiers.
    static std::string Answer(const std::string& device = "dev-01.a", const std::string& company = "company:7",
                              const std::string& customer = "Customer_9", const std::string& remote = "012345678",
                              int schema = 1) {
        // The defaults match RegisteredState, so a plain Answer() fits both a pending and a
        // registered state. A test overrides one argument to break one rule.
        return "{\"schemaVersion\":" + std::to_string(schema) + ",\"installationId\":\"" + std::string(64, 'a') +
               "\",\"remoteId\":\"" + remote + "\",\"deviceId\":\"" + device + "\",\"companyId\":\"" + company +
               "\",\"customerId\":\"" + customer + "\"}";
    }

    // Both flags differ from each other on purpose of the body check: swapping them would change
    // the expected text.
    Facts facts_{.name = "desk-7", .version = "2.50.58", .unattendedConfigured = true, .serviceReady = false,
                 .platform = "Linux"};
    std::vector<Sent> sent_;
    std::vector<State> saved_;
};

TEST_F(ExchangeTest, AnEnrolmentCarriesTheCodeAndTheHostTokenAndBecomesRegistered) {
    State state = PendingState();
    EXPECT_EQ(Run(state, {201, Answer()}), Outcome::Accepted);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_TRUE(sent_[0].enrol);
    EXPECT_EQ(sent_[0].token, testing::kCode);
    // Compares the whole body, so member order, the unquoted booleans and the absence of white
    // space are all fixed by this test.
    EXPECT_EQ(sent_[0].body, "{\"schemaVersion\":1,\"installationId\":\"" + std::string(64, 'a') +
                                 "\",\"remoteId\":\"012345678\",\"identityFingerprint\":\"" + std::string(32, 'b') +
                                 std::string(32, '7') +
                                 "\",\"name\":\"desk-7\",\"platform\":\"Linux\",\"version\":\"2.50.58\","
                                 "\"unattendedConfigured\":true,\"serviceReady\":false,\"hostToken\":\"" +
                                 std::string(64, 'c') + "\"}");
    EXPECT_TRUE(SameState(state, RegisteredState())) << "code cleared, identifiers taken, hash kept";
    ASSERT_EQ(saved_.size(), 1u);
    // The saved copy equals the final state, so what was stored already had the code cleared and
    // the identifiers filled in.
    EXPECT_TRUE(SameState(saved_[0], state));
}

TEST_F(ExchangeTest, AHeartbeatCarriesTheHostTokenAndTheDeviceAndTakesANewCustomer) {
    State state = RegisteredState();
    // Device and company repeat the registered ones; only the customer differs, and that is the
    // one identifier a heartbeat may change.
    EXPECT_EQ(Run(state, {200, Answer("dev-01.a", "company:7", "Customer_10")}), Outcome::Accepted);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_FALSE(sent_[0].enrol);
    EXPECT_EQ(sent_[0].token, std::string(64, 'c'));
    EXPECT_TRUE(sent_[0].body.ends_with(",\"deviceId\":\"dev-01.a\"}"));
    // The host token travels as the token argument of a heartbeat, so it must not be repeated in
    // the body.
    EXPECT_EQ(sent_[0].body.find("hostToken"), std::string::npos);
    EXPECT_EQ(state.customerId, "Customer_10");
}

TEST_F(ExchangeTest, BadFactsAndBlockedStatesSendNothing) {
    struct Case {
        const char* what;
        Facts facts;
        bool blocked;
        Outcome expected;
    };
    const Facts good = facts_;
    // The first five rows have an unblocked state and bad facts; the last has good facts and a
    // block, so each outcome has one cause. The bytes C0 AF are an overlong form of a slash, which
    // strict UTF-8 forbids.
    const std::vector<Case> cases = {
        {"257-byte name", {.name = std::string(257, 'n'), .version = "1"}, false, Outcome::Invalid},
        {"tab in name", {.name = "desk\t7", .version = "1"}, false, Outcome::Invalid},
        {"empty name", {.name = "", .version = "1"}, false, Outcome::Invalid},
        {"65-byte version", {.name = "desk", .version = std::string(65, 'v')}, false, Outcome::Invalid},
        {"malformed UTF-8 name", {.name = "desk\xC0\xAF", .version = "1"}, false, Outcome::Invalid},
        {"blocked", good, true, Outcome::Refused},
    };
    for (const Case& c : cases) {
        State state = RegisteredState();
        state.blocked = c.blocked;
        facts_ = c.facts;
        EXPECT_EQ(Run(state, {200, Answer()}), c.expected) << c.what;
    }
    // Neither list is cleared between rows, so one check after the loop covers all six.
    EXPECT_TRUE(sent_.empty());
    EXPECT_TRUE(saved_.empty());
    facts_ = {.name = "desk", .version = ""};
    State state = RegisteredState();
    EXPECT_EQ(Run(state, {200, Answer()}), Outcome::Accepted) << "an empty version is fine";
}

TEST_F(ExchangeTest, OtherStatusesAreUnavailableAndChangeNothing) {
    // A 201 is accepted for an enrolment but not for a heartbeat, hence the first row. The bodies
    // are well formed, so the status alone leads to the outcome.
    for (const auto& [status, registered] : std::vector<std::pair<std::uint32_t, bool>>{
             {201, true}, {0, true}, {404, true}, {500, false}, {302, false}, {204, false}}) {
        State state = registered ? RegisteredState() : PendingState();
        EXPECT_EQ(Run(state, {status, Answer()}), Outcome::Unavailable) << status;
        EXPECT_TRUE(SameState(state, registered ? RegisteredState() : PendingState())) << status;
    }
    EXPECT_TRUE(saved_.empty());
}

TEST_F(ExchangeTest, AThrowingTransportIsUnavailable) {
    State state = PendingState();
    const Transport transport = [](bool, const std::string&, const std::string&) -> Response {
        throw std::runtime_error("down");
    };
    // The exception must not leave Exchange: it ends as the same outcome as an unusable status.
    EXPECT_EQ(Exchange(state, facts_, transport, [](const State&) { return true; }), Outcome::Unavailable);
}

TEST_F(ExchangeTest, ARefusalBlocksAndKeepsTheDetails) {
    State state = PendingState();
    // The reason is a fixed word worked out from the message; the server's own sentence is not
    // what is stored.
    EXPECT_EQ(Run(state, {422, R"({"message":"Platform must be Windows."})"}), Outcome::Refused);
    EXPECT_TRUE(state.blocked);
    EXPECT_EQ(state.rejectionHttpStatus, 422u);
    EXPECT_EQ(state.rejectionDetails.reason, "platform_rejected");
    EXPECT_EQ(state.deploymentCode, testing::kCode) << "a refused enrolment keeps what it was";
    ASSERT_EQ(saved_.size(), 1u);
    EXPECT_TRUE(SameState(saved_[0], state));

    // Drops the request of the first run, so the check below counts the second run only.
    sent_.clear();
    EXPECT_EQ(Run(state, {200, Answer()}), Outcome::Refused);
    EXPECT_TRUE(sent_.empty()) << "a blocked state is never sent again";
}

TEST_F(ExchangeTest, AnUnsavedRefusalBlocksARegisteredStateInMemoryOnly) {
    // With a failed save the two states part ways: the registered one stays blocked in memory with
    // status 410, while the pending one is put back as it was. BlocksAccess is true only for the
    // registered kind in the rules tests.
    State registered = RegisteredState();
    EXPECT_EQ(Run(registered, {410, ""}, false), Outcome::StorageFailed);
    EXPECT_TRUE(registered.blocked);
    EXPECT_EQ(registered.rejectionHttpStatus, 410u);

    State pending = PendingState();
    EXPECT_EQ(Run(pending, {410, ""}, false), Outcome::StorageFailed);
    EXPECT_TRUE(SameState(pending, PendingState()));
}

TEST_F(ExchangeTest, AnswersThatBreakARuleAreInvalid) {
    struct Case {
        const char* what;
        bool registered;
        std::string body;
    };
    // Each row breaks one rule of an otherwise fitting answer. The last is a valid answer with
    // 8192 blanks behind it, so only its size is wrong. The device row for a registered state
    // would be fine for a pending one, which has no device to compare with.
    const std::vector<Case> cases = {
        {"other remote id", false, Answer("dev-01.a", "company:7", "Customer_9", "999999999")},
        {"schema 2", false, Answer("dev-01.a", "company:7", "Customer_9", "012345678", 2)},
        {"registered device, other company", true, Answer("dev-01.a", "company:8")},
        {"registered, other device", true, Answer("dev-02")},
        {"numeric device id", false,
         "{\"schemaVersion\":1,\"installationId\":\"" + std::string(64, 'a') +
             R"(","remoteId":"012345678","deviceId":7,"companyId":"c","customerId":"d"})"},
        {"identifier with a space", false, Answer("dev 01")},
        {"not JSON", false, "ok"},
        {"over 8192 bytes", false, Answer() + std::string(8192, ' ')},
    };
    for (const Case& c : cases) {
        State state = c.registered ? RegisteredState() : PendingState();
        EXPECT_EQ(Run(state, {200, c.body}), Outcome::Invalid) << c.what;
        // An answer is checked in full before anything is taken from it, so no identifier may be
        // left behind in the state.
        EXPECT_TRUE(SameState(state, c.registered ? RegisteredState() : PendingState())) << c.what;
    }
    EXPECT_TRUE(saved_.empty());
}

TEST_F(ExchangeTest, ARecoveryIsAcceptedOnlyForTheSameDeviceAndCompany) {
    State recovering = PendingState();
    recovering.restoreAccessPending = true;
    recovering.recoveryDeviceId = "dev-01.a";
    recovering.recoveryCompanyId = "company:7";
    // Copied before either run, so both start from the same recovery marks and differ only in the
    // company answered.
    State other = recovering;
    EXPECT_EQ(Run(other, {201, Answer("dev-01.a", "company:8")}), Outcome::Invalid);
    EXPECT_EQ(Run(recovering, {201, Answer()}), Outcome::Accepted);
    EXPECT_TRUE(recovering.restoreAccessPending) << "the controller lifts the recovery marks, not the exchange";
    EXPECT_EQ(recovering.recoveryDeviceId, "dev-01.a");
}

TEST_F(ExchangeTest, AFailedSaveLeavesTheStateAsItWas) {
    State state = PendingState();
    EXPECT_EQ(Run(state, {201, Answer()}, false), Outcome::StorageFailed);
    // The caller's state must still hold its code and no device after the failed save, so the
    // enrolment can be tried again.
    EXPECT_TRUE(SameState(state, PendingState()));
}

}  // namespace
}  // namespace vorlyn::enrollment
