/*
 * Feeds status replies, each a code and a body, to CheckSetupReminder and compares the verdict: go
 * on, run setup or quit. Codes 0, 75 and 78 leave the decision to the body, while code 1 quits
 * even with a ready one.
 */
#include "setup/window/setup_reminder.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlyn::macstartup {
namespace {

struct ReminderCase {
    const char* what;
    std::int32_t code;
    std::string body;
    std::int32_t verdict;
};

constexpr const char* kReady =
    R"({"installed":true,"service_running":true,"configured":true,"terms_accepted":true})";

TEST(CheckSetupReminderTest, JudgesTheStatusReply) {
    // Members have to be real JSON booleans: the number 1 or the text "yes" quits. An installed,
    // running service with `configured` false leads to setup even when `terms_accepted` is
    // missing, but once `configured` is true a missing `terms_accepted` quits and only an explicit
    // false runs setup.
    const ReminderCase cases[] = {
        {"everything ready", 0, kReady, kSetupReminderGoOn},
        {"code 75 with a good body is judged by its members", 75, kReady, kSetupReminderGoOn},
        {"code 78 likewise", 78, kReady, kSetupReminderGoOn},
        {"any other code", 1, kReady, kSetupReminderQuit},
        {"the unreachable service's reply", 75, R"({"error":"trusted_service_unavailable"})", kSetupReminderQuit},
        {"not installed", 0, R"({"installed":false,"service_running":true,"configured":true,"terms_accepted":true})",
         kSetupReminderQuit},
        {"installed as the number 1", 0,
         R"({"installed":1,"service_running":true,"configured":true,"terms_accepted":true})", kSetupReminderQuit},
        {"service not running", 0,
         R"({"installed":true,"service_running":false,"configured":true,"terms_accepted":true})", kSetupReminderQuit},
        {"not configured, terms missing", 0, R"({"installed":true,"service_running":true,"configured":false})",
         kSetupReminderRunSetup},
        {"terms not accepted", 0,
         R"({"installed":true,"service_running":true,"configured":true,"terms_accepted":false})",
         kSetupReminderRunSetup},
        {"terms missing", 0, R"({"installed":true,"service_running":true,"configured":true})", kSetupReminderQuit},
        {"configured as text", 0,
         R"({"installed":true,"service_running":true,"configured":"yes","terms_accepted":true})", kSetupReminderQuit},
        {"not an object", 0, "[true]", kSetupReminderQuit},
        {"not JSON", 0, "installed=true", kSetupReminderQuit},
        {"empty body", 0, "", kSetupReminderQuit},
    };
    for (const ReminderCase& c : cases) {
        // The loop has no trace scope, so the case's name is printed with the failure.
        EXPECT_EQ(CheckSetupReminder({c.code, c.body}), c.verdict) << c.what;
    }
}

}  // namespace
}  // namespace vorlyn::macstartup
