/*
 * Sets out which states, rejection details and deployment codes count as valid, and what the
 * access and enrollment predicates answer. The state tables pair a fixture function with a small
 * change, and each result is checked twice: by ValidState and by a trip through EncodeState and
 * DecodeState. The two must agree, so a rule changed in one place shows up here. The remaining
 * tables do the same for rejection details and their JSON, and for secrets and their hashes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "managed/enrollment/state.h"
#include "tests/managed/enrollment/state_fixture.h"

namespace vorlyn::enrollment {
namespace {

using testing::PendingState;
using testing::RegisteredState;

// One row of a state table: base makes a fresh valid state and change alters it in place.
struct Change {
    const char* what;
    // A plain function pointer, called once per row, so rows share no state.
    State (*base)();
    std::function<void(State&)> change;
};

// Sets both fields because a status without the block is not valid. It leaves the details alone;
// empty ones are allowed next to a refusal status.
void Refuse(State& s, std::uint32_t status) {
    s.blocked = true;
    s.rejectionHttpStatus = status;
}

// The longest identifier accepted, and below it the first length refused.
const std::string k128(128, 'x');
const std::string k129(129, 'x');

TEST(ValidStateTest, AcceptsPendingRegisteredRefusedAndRecoveringStates) {
    // The accepted refusal statuses are 401, 403, 409, 410 and 422, each shown by a row. A block
    // may also stand without any status.
    const Change cases[] = {
        {"pending", PendingState, [](State&) {}},
        {"registered", RegisteredState, [](State&) {}},
        {"pending, blocked without a refusal", PendingState, [](State& s) { s.blocked = true; }},
        {"registered, blocked without a refusal", RegisteredState, [](State& s) { s.blocked = true; }},
        {"remote ID of nine digits starting with zeros", PendingState, [](State& s) { s.remoteId = "000000001"; }},
        {"refused 401", PendingState, [](State& s) { Refuse(s, 401); }},
        {"refused 403", RegisteredState, [](State& s) { Refuse(s, 403); }},
        {"refused 409", RegisteredState, [](State& s) { Refuse(s, 409); }},
        {"refused 410 with a body that was not JSON", RegisteredState,
         [](State& s) {
             Refuse(s, 410);
             // A body that was not JSON has a format but neither reason nor fields.
             s.rejectionDetails.format = "non_json";
         }},
        {"refused 422 with a reason and fields", PendingState,
         [](State& s) {
             Refuse(s, 422);
             // The fields are in byte order, deploymentCode before hostToken; the other way round
             // the details would not be valid.
             s.rejectionDetails = {"json", "invalid_deployment_code", {"deploymentCode", "hostToken"}};
         }},
        {"identifiers of 128 bytes", RegisteredState,
         [](State& s) { s.deviceId = s.companyId = s.customerId = k128; }},
        {"recovery under way", PendingState,
         [](State& s) {
             s.restoreAccessPending = true;
             // Tests both ends of the length range at once: 128 bytes for the device and one byte
             // for the company.
             s.recoveryDeviceId = k128;
             s.recoveryCompanyId = "c";
         }},
        {"restore pending without recovery identifiers", PendingState,
         [](State& s) { s.restoreAccessPending = true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        State state = c.base();
        // Applied to the local copy, before both checks below.
        c.change(state);
        EXPECT_TRUE(ValidState(state));
        // Every valid state survives its own JSON text unchanged.
        const auto decoded = DecodeState(EncodeState(state));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_TRUE(testing::SameState(*decoded, state));
    }
}

TEST(ValidStateTest, RefusesEachBrokenField) {
    // Where a rule involves several fields, the row sets the others to valid values first, so that
    // only the named fault is left.
    const Change cases[] = {
        {"unknown details format", PendingState, [](State& s) { s.rejectionDetails.format = "xml"; }},
        {"refusal status outside the list", PendingState, [](State& s) { Refuse(s, 404); }},
        {"refusal status 200", RegisteredState, [](State& s) { Refuse(s, 200); }},
        {"refusal without the block", RegisteredState, [](State& s) { s.rejectionHttpStatus = 403; }},
        {"details without a refusal status", PendingState,
         [](State& s) { s.rejectionDetails.format = "empty"; }},
        {"recovery device without restore pending", PendingState,
         [](State& s) {
             // Device and company are both given, so the missing restoreAccessPending is the only
             // thing wrong.
             s.recoveryDeviceId = "dev";
             s.recoveryCompanyId = "co";
         }},
        {"recovery device without its company", PendingState,
         [](State& s) {
             // The mark is set here, so the row fails for the half-filled pair; the next row tries
             // the other half.
             s.restoreAccessPending = true;
             s.recoveryDeviceId = "dev";
         }},
        {"recovery company without its device", PendingState,
         [](State& s) {
             s.restoreAccessPending = true;
             s.recoveryCompanyId = "co";
         }},
        {"recovery device with a slash", PendingState,
         [](State& s) {
             // The company is valid and the mark is set, which leaves the slash as the reason.
             // Dots, colons, hyphens and underscores do occur in the valid fixture identifiers.
             s.restoreAccessPending = true;
             s.recoveryDeviceId = "dev/1";
             s.recoveryCompanyId = "co";
         }},
        {"recovery company of 129 bytes", PendingState,
         [](State& s) {
             // Same set-up as the row before, with a company one byte longer than allowed.
             s.restoreAccessPending = true;
             s.recoveryDeviceId = "dev";
             s.recoveryCompanyId = k129;
         }},
        {"installation ID in upper case", PendingState,
         [](State& s) { s.installationId = std::string(64, 'A'); }},
        {"host token of 63 characters", PendingState, [](State& s) { s.hostToken.pop_back(); }},
        {"empty fingerprint", RegisteredState, [](State& s) { s.identityFingerprint.clear(); }},
        {"code hash of 65 characters", RegisteredState, [](State& s) { s.deploymentCodeHash += 'a'; }},
        {"remote ID of nine zeros", PendingState, [](State& s) { s.remoteId = "000000000"; }},
        {"remote ID of eight digits", PendingState, [](State& s) { s.remoteId = "12345678"; }},
        {"remote ID with a letter", RegisteredState, [](State& s) { s.remoteId = "12345678a"; }},
        {"pending code that does not match its hash", PendingState,
         [](State& s) { s.deploymentCode = std::string(64, 'f'); }},
        {"pending code in upper case", PendingState,
         [](State& s) { std::ranges::transform(s.deploymentCode, s.deploymentCode.begin(), ::toupper); }},
        {"pending without a code", PendingState, [](State& s) { s.deploymentCode.clear(); }},
        {"pending with a company", PendingState, [](State& s) { s.companyId = "co"; }},
        {"pending with a customer", PendingState, [](State& s) { s.customerId = "cu"; }},
        {"registered still holding its code", RegisteredState, [](State& s) { s.deploymentCode = testing::kCode; }},
        {"registered device with a space", RegisteredState, [](State& s) { s.deviceId = "dev 1"; }},
        {"registered without a customer", RegisteredState, [](State& s) { s.customerId.clear(); }},
        {"registered company of 129 bytes", RegisteredState, [](State& s) { s.companyId = k129; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        State state = c.base();
        c.change(state);
        EXPECT_FALSE(ValidState(state));
        // EncodeState writes an invalid state without complaint, so DecodeState has to be the one
        // to refuse it. The format xml, for example, is written as {} and that object is then
        // turned down.
        EXPECT_FALSE(DecodeState(EncodeState(state)).has_value());
    }
}

TEST(RejectionDetailsTest, ValidDetailsAreWrittenAndInvalidOnesAreEmpty) {
    // Details left at their defaults are valid. A reason or fields go with the format json only:
    // non_json with a reason and invalid_json with a field are both refused. Formats are matched
    // by case, reasons and fields must be known words, and version before name or name twice
    // breaks the strict order.
    const struct {
        RejectionDetails details;
        const char* json;  // nullptr: invalid, written as {}
    } cases[] = {
        {{}, R"({"format":"","reason":"","fields":[]})"},
        {{"non_json", "", {}}, R"({"format":"non_json","reason":"","fields":[]})"},
        {{"json", "platform_rejected", {"platform"}},
         R"({"format":"json","reason":"platform_rejected","fields":["platform"]})"},
        {{"json", "", {"name", "version"}}, R"({"format":"json","reason":"","fields":["name","version"]})"},
        {{"JSON", "", {}}, nullptr},
        {{"json", "unknown_reason", {}}, nullptr},
        {{"non_json", "platform_rejected", {}}, nullptr},
        {{"invalid_json", "", {"name"}}, nullptr},
        {{"", "request_validation_failed", {}}, nullptr},
        {{"json", "", {"version", "name"}}, nullptr},
        {{"json", "", {"name", "name"}}, nullptr},
        {{"json", "", {"token"}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.details.format + "/" + c.details.reason);
        EXPECT_EQ(ValidRejectionDetails(c.details), c.json != nullptr);
        // A null json stands for the empty object, the same text for every kind of invalid
        // details.
        EXPECT_EQ(RejectionDetailsJson(c.details), c.json ? c.json : "{}");
    }
}

TEST(RejectionDetailsTest, TakesEveryRequestFieldOnceInByteOrder) {
    // Takes the whole of kFields, so a field added to the request is covered here without a change
    // to the test.
    RejectionDetails details{"json", "request_validation_failed", {std::begin(kFields), std::end(kFields)}};
    EXPECT_FALSE(ValidRejectionDetails(details));  // the request's own order is not sorted
    std::ranges::sort(details.fields);
    EXPECT_TRUE(ValidRejectionDetails(details));
    // Repeating the last entry keeps the list sorted, so the refusal below is due to the duplicate
    // and not to the order.
    details.fields.push_back(details.fields.back());
    EXPECT_FALSE(ValidRejectionDetails(details));
}

TEST(SecretTest, OnlyLowerCaseHex64IsASecretAndHashesAsText) {
    // The hash is taken over the 64 characters as text, not over the 32 bytes they spell. The
    // refused rows are a code with upper-case letters, 63 characters, 65 characters, a g among the
    // hex digits, and an empty text.
    const struct {
        std::string text;
        const char* hash;  // "" when not a secret
    } cases[] = {
        {testing::kCode, testing::kCodeHash},
        {"fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210",
         "7b9d07f2404b102b3c62fede026097c5ab81668f18414abd8ea560cecb008006"},
        {"0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef", ""},
        {std::string(testing::kCode).substr(0, 63), ""},
        {std::string(testing::kCode) + "0", ""},
        {std::string(63, 'a') + "g", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // An empty hash marks a text that is no secret, so one column gives the expected answer
        // for both calls.
        EXPECT_EQ(ValidSecret(c.text), *c.hash != '\0');
        // For a text that is no secret CodeHash must return an empty string, not the hash of that
        // text.
        EXPECT_EQ(CodeHash(c.text), c.hash);
    }
}

TEST(PredicatesTest, BlocksAccessAndNeedsFreshEnrollment) {
    // In these rows access is blocked only when the state is registered and blocked; a blocked
    // pending state does not count. Enrolling needs a fresh start exactly when the state is
    // blocked. Recovering also needs one when no restore is pending, so of the six rows only the
    // unblocked recovering one can carry on.
    const struct {
        const char* what;
        State (*base)();
        bool blocked;
        bool restorePending;
        bool blocksAccess;
        bool freshOnEnrol;
        bool freshOnRecover;
    } cases[] = {
        {"pending", PendingState, false, false, false, false, true},
        {"pending, blocked", PendingState, true, false, false, true, true},
        {"registered", RegisteredState, false, false, false, false, true},
        {"registered, blocked", RegisteredState, true, false, true, true, true},
        {"recovering", PendingState, false, true, false, false, false},
        {"recovering, blocked", PendingState, true, true, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        State state = c.base();
        // Both flags are set from the row, so the fixture adds only the difference between pending
        // and registered.
        state.blocked = c.blocked;
        state.restoreAccessPending = c.restorePending;
        EXPECT_EQ(BlocksAccess(state), c.blocksAccess);
        // The second argument picks the column: false for an enrolment, true for a recovery.
        EXPECT_EQ(NeedsFreshEnrollment(state, false), c.freshOnEnrol);
        EXPECT_EQ(NeedsFreshEnrollment(state, true), c.freshOnRecover);
    }
}

}  // namespace
}  // namespace vorlyn::enrollment
