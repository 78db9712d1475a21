/*
 * Pins the JSON text that StatusJson gives for an enrollment state by comparing whole strings, so
 * the order of members and the choice between null, empty string and empty list count as much as
 * the values. The states come from the fixture header and are changed here only in their block and
 * rejection fields.
 */
#include <gtest/gtest.h>

#include <string>

#include "managed/enrollment/state.h"
#include "tests/managed/enrollment/state_fixture.h"

namespace vorlyn::enrollment {
namespace {

using testing::PendingState;
using testing::RegisteredState;

TEST(StatusJsonTest, NamesTheStateAndWhereTheLastRefusalCameFrom) {
    // Takes the state by value and returns the changed copy. The endpoint is not set here, yet a
    // pending state with 422 must report "enrol" and a registered one with 410 must report
    // "heartbeat".
    const auto refused = [](State state, std::uint32_t status) {
        state.blocked = true;
        state.rejectionHttpStatus = status;
        state.rejectionDetails = {"json", "invalid_deployment_code", {"deploymentCode"}};
        return state;
    };
    State blockedRegistered = RegisteredState();
    // Blocked with no HTTP status set: the state is still named "blocked", but the status and the
    // endpoint must both be null.
    blockedRegistered.blocked = true;
    const std::string pendingIds = R"("deviceId":"","companyId":"","customerId":"","remoteId":"012345678")";
    const std::string registeredIds =
        R"("deviceId":"dev-01.a","companyId":"company:7","customerId":"Customer_9","remoteId":"012345678")";
    const std::string noDetails = R"("rejection_details":{"format":"","reason":"","fields":[]})";
    const std::string codeDetails =
        R"("rejection_details":{"format":"json","reason":"invalid_deployment_code","fields":["deploymentCode"]})";
    const struct {
        const char* what;
        State state;
        std::string json;
    } cases[] = {
        {"pending", PendingState(),
         R"({"state":"pending",)" + pendingIds +
             R"(,"rejection_http_status":null,"rejection_endpoint":null,)" + noDetails + "}"},
        {"registered", RegisteredState(),
         R"({"state":"registered",)" + registeredIds +
             R"(,"rejection_http_status":null,"rejection_endpoint":null,)" + noDetails + "}"},
        {"enrolment refused", refused(PendingState(), 422),
         R"({"state":"blocked",)" + pendingIds + R"(,"rejection_http_status":422,"rejection_endpoint":"enrol",)" +
             codeDetails + "}"},
        {"heartbeat refused", refused(RegisteredState(), 410),
         R"({"state":"blocked",)" + registeredIds +
             R"(,"rejection_http_status":410,"rejection_endpoint":"heartbeat",)" + codeDetails + "}"},
        {"blocked without a refusal", blockedRegistered,
         R"({"state":"blocked",)" + registeredIds +
             R"(,"rejection_http_status":null,"rejection_endpoint":null,)" + noDetails + "}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(StatusJson(c.state), c.json);
    }
}

}  // namespace
}  // namespace vorlyn::enrollment
