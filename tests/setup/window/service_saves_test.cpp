// The setup window's saves against the real service installed in a private machine root, the fake system bus
// playing polkit: the window's code runs as the installed application of an ordinary user.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "managed/machine/record.h"
#include "tests/service/installed_service.h"

namespace vorlyn::setupwindow {
namespace {

// The usual uid of the nobody account on Linux, an ordinary user without root's rights. A save
// therefore has to pass the polkit answer that the test has set.
constexpr uid_t kNobody = 65534;

// Each test gets an installed service of its own, so a record stored by one test cannot be found
// by another.
class SetupServiceSavesTest : public ::testing::Test {
protected:
    void SetUp() override {
        installed_ = test::InstalledService::Start(VORLYN_SERVICE, VORLYN_SETUP_SAVE_PROBE, VORLYN_FAKE_SYSTEM_BUS,
                                                   {"--no-session"}, whyNot_);
        // A machine that cannot host the private installation skips the test and gives the reason.
        // A service that was installed but does not run is a failure, which is what the next check
        // reports.
        if (!installed_) GTEST_SKIP() << whyNot_;
        ASSERT_TRUE(installed_->Running()) << "the service is not running";
    }

    // The probe installed as the application, run by nobody with `password` typed.
    test::Outcome Save(std::vector<std::string> arguments, const std::string& password) {
        // The installed path of the application goes in front of the probe's options, because it
        // is the program to run.
        arguments.insert(arguments.begin(), installed_->install().Application().string());
        // The line end is added even to an empty password, so the input is then a blank line and
        // not nothing at all.
        return test::RunToEnd(arguments, installed_->Environment(), test::AsUser(kNobody, password + "\n"));
    }

    // The probe's line starting with `prefix`, without it.
    static std::string Line(const test::Outcome& outcome, std::string_view prefix) {
        // The last line may lack a line end: find then returns npos and min cuts it to the size.
        // For "a\nb" the lines end at 1 and 3, after which start is 4 and the loop stops.
        for (std::size_t start = 0; start < outcome.output.size();) {
            const std::size_t end = std::min(outcome.output.find('\n', start), outcome.output.size());
            const std::string_view line = std::string_view(outcome.output).substr(start, end - start);
            if (line.starts_with(prefix)) return std::string(line.substr(prefix.size()));
            start = end + 1;
        }
        // A missing line comes back as a text naming the prefix, so the comparison in the test
        // fails with a readable message.
        return "no line " + std::string(prefix);
    }

    // If the file cannot be opened, the text stays empty and goes through Decode all the same. The
    // tests take an empty result to mean that nothing was stored.
    std::optional<machine::Record> StoredRecord() {
        std::string text;
        if (FILE* file = std::fopen(installed_->install().StateFile().c_str(), "rb")) {
            char buffer[4096];
            std::size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
            std::fclose(file);
        }
        return machine::Decode(text);
    }

    std::string whyNot_;
    std::unique_ptr<test::InstalledService> installed_;
};

TEST_F(SetupServiceSavesTest, ConfigureWritesTheMachineRecord) {
    installed_->bus().SetPolkitAnswer("approve");
    const test::Outcome outcome = Save({"--background"}, "a long enough password");
    ASSERT_EQ(outcome.code, 0) << outcome.output;
    EXPECT_EQ(Line(outcome, "status: "),
              "Configuration saved. Permissions, registration and a real remote test are separate checks.");
    EXPECT_EQ(Line(outcome, "state: "), "step=2 removed=0 configured=1");
    const std::optional<machine::Record> record = StoredRecord();
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->background);
    EXPECT_EQ(record->terms, machine::kTerms);
    // The typed password has 22 characters, so a length of 64 shows that the stored field is not
    // simply that password.
    EXPECT_EQ(record->verifier.size(), 64u);
}

TEST_F(SetupServiceSavesTest, PerUserIdentityIsMigratedBeforeTheSave) {
    installed_->bus().SetPolkitAnswer("approve");
    const std::string key(64, '7');
    // The password typed is empty: background access rests on the one that comes with the per-user
    // identity.
    const test::Outcome outcome =
        Save({"--background", "--user-key", key, "--user-password", std::string(64, '1'), std::string(64, '2')}, "");
    ASSERT_EQ(outcome.code, 0) << outcome.output;
    EXPECT_EQ(Line(outcome, "state: "), "step=2 removed=1 configured=1") << outcome.output;
    const std::optional<machine::Record> record = StoredRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->key, key) << "the per-user identity is kept, not replaced";
    // The second of the two --user-password values arrives unchanged, so the old password keeps
    // working after the move.
    EXPECT_EQ(record->verifier, std::string(64, '2'));
    EXPECT_TRUE(record->background);
}

TEST_F(SetupServiceSavesTest, RefusedApprovalAndServiceErrorsAreExplained) {
    installed_->bus().SetPolkitAnswer("deny");
    test::Outcome outcome = Save({}, "");
    // A refusal still ends with code 0. The outcome has to be read from the status and state
    // lines, not from the exit code.
    ASSERT_EQ(outcome.code, 0) << outcome.output;
    EXPECT_EQ(Line(outcome, "status: "),
              "Administrator approval could not be verified. Try again and approve the system dialog. Your "
              "setup has not been saved.");
    EXPECT_EQ(Line(outcome, "state: "), "step=1 removed=0 configured=0");
    EXPECT_FALSE(StoredRecord());

    // A key the service refuses to take over is its error, explained, and nothing is stored.
    installed_->bus().SetPolkitAnswer("approve");
    // Approval is granted this time, so the failure comes from the key itself. The step stays at
    // 1, as after the refusal.
    outcome = Save({"--user-key", "not a key"}, "");
    ASSERT_EQ(outcome.code, 0) << outcome.output;
    EXPECT_EQ(Line(outcome, "state: "), "step=1 removed=0 configured=0");
    EXPECT_EQ(Line(outcome, "status: "),
              "The identity or server response did not pass validation. Existing credentials and customer mapping have "
              "been preserved.");
    EXPECT_FALSE(StoredRecord());
}

}  // namespace
}  // namespace vorlyn::setupwindow
