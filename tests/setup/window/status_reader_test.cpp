// The window's reading of "status" replies: usable, partial and malformed bodies.

#include "setup/window/status_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlyn::setupwindow {
namespace {

TEST(SetupStatusReader, FullStatusFillsTheFacts) {
    Facts f;
    f.screenAllowed = true;
    bool terms = false;
    // The adjacent raw literals join into one JSON body. It has no company_registration_enabled
    // member, so registrationEnabled below comes from backend_contract_confirmed, and
    // menuBarOnlyEnabled from the ui_mode text "background".
    ASSERT_TRUE(ReadStatus(
        R"({"installed":true,"service_running":true,"background_enabled":true,"keep_awake_enabled":true,)"
        R"("ui_mode":"background","configured":true,"unattended_configured":true,"backend_contract_confirmed":true,)"
        R"("host_running":true,"access_blocked":false,"signalling_registered":true,"remote_id":"123456789",)"
        R"("terms_accepted":true,"enrollment":{"state":"registered","companyId":"c-1","customerId":"k-2"}})",
        f, terms));
    EXPECT_TRUE(f.serviceAvailable && f.backgroundEnabled && f.keepAwakeEnabled && f.menuBarOnlyEnabled);
    EXPECT_TRUE(f.configured && f.unattendedConfigured && f.registrationEnabled && f.hostRunning);
    EXPECT_TRUE(f.signallingRegistered);
    EXPECT_FALSE(f.accessBlocked);
    EXPECT_TRUE(terms);
    // Set before the call and absent from the body, so it has to come through the read unchanged.
    EXPECT_TRUE(f.screenAllowed) << "permissions are not the service's to say";
    EXPECT_EQ(f.remoteId, "123456789");
    EXPECT_EQ(f.registration, "registered");
    EXPECT_EQ(f.companyMapping, "Company: c-1\nCustomer: k-2");
}

TEST(SetupStatusReader, MissingMembersReadAsFalseAndEmpty) {
    Facts f;
    // Stale values go in first; the empty results below therefore prove that a read overwrites
    // what it finds no member for.
    f.remoteId = "987654321";
    f.companyMapping = "Company: old";
    f.registration = "registered";
    bool terms = true;
    // The two registration members contradict each other here, which shows that a present false is
    // not overridden by backend_contract_confirmed.
    ASSERT_TRUE(ReadStatus(R"({"installed":true,"company_registration_enabled":false,)"
                           R"("backend_contract_confirmed":true,"enrollment":{"state":"pending","companyId":"c"}})",
                           f, terms));
    EXPECT_FALSE(f.serviceAvailable) << "installed alone is not a running service";
    EXPECT_FALSE(f.registrationEnabled) << "the first member decides when present";
    EXPECT_FALSE(terms);
    EXPECT_EQ(f.remoteId, "");
    EXPECT_EQ(f.registration, "pending");
    EXPECT_EQ(f.companyMapping, "") << "a company without a customer maps nothing";

    // The service's own failure replies read as a status of missing members.
    ASSERT_TRUE(ReadStatus(R"({"error":"trusted_service_unavailable"})", f, terms));
    EXPECT_FALSE(f.serviceAvailable);
    // The same Facts still held "pending" from the read above, so an absent enrollment resets the
    // state.
    EXPECT_EQ(f.registration, "not_enrolled");
}

TEST(SetupStatusReader, MalformedStatusShowsAnUnavailableBlockedService) {
    // The first three bodies are no JSON object; the rest each spoil an otherwise running service
    // with a wrong type, an enrollment lacking its state, or a repeated member. Leaving enrollment
    // out altogether is accepted, as the test above shows.
    const std::string bodies[] = {
        "",
        "not json",
        "[]",
        R"({"installed":true,"service_running":true,"configured":"yes"})",
        R"({"installed":true,"service_running":true,"remote_id":5})",
        R"({"installed":true,"service_running":true,"ui_mode":true})",
        R"({"installed":true,"service_running":true,"enrollment":"registered"})",
        R"({"installed":true,"service_running":true,"enrollment":{"companyId":"c"}})",
        R"({"installed":true,"service_running":true,"enrollment":{"state":1}})",
        R"({"installed":true,"service_running":true,"installed":true})",
        R"({"installed":true,"service_running":true,"terms_accepted":1})",
    };
    for (const std::string& body : bodies) {
        Facts f;
        // Seeded true, so a reader that fails and merely returns early would be caught.
        f.serviceAvailable = f.configured = f.hostRunning = f.registrationEnabled = true;
        bool terms = true;
        // EXPECT rather than ASSERT lets the remaining bodies run, and the streamed body names the
        // failing one.
        EXPECT_FALSE(ReadStatus(body, f, terms)) << body;
        EXPECT_FALSE(f.serviceAvailable || f.configured || f.hostRunning || f.registrationEnabled) << body;
        EXPECT_TRUE(f.accessBlocked) << body;
        EXPECT_FALSE(terms) << body;
    }
}

}  // namespace
}  // namespace vorlyn::setupwindow
