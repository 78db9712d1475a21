#include "net/auth/unattended_auth_manager.h"

#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vorlyn::auth {
namespace {

using namespace std::chrono_literals;
using Manager = UnattendedAuthManager;

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

std::vector<std::uint8_t> NonZero(std::size_t size) { return std::vector<std::uint8_t>(size, 0x5A); }

struct UsableCase {
    const char* name;
    std::vector<std::uint8_t> salt;
    std::vector<std::uint8_t> verifier;
    bool usable;
};

TEST(UnattendedAuthManagerTest, UsableVerifierNeedsSaltLengthVerifierLengthAndANonZeroByte) {
    std::vector<std::uint8_t> lastByteSet(32, 0);
    lastByteSet.back() = 1;
    const UsableCase cases[] = {
        {"salt 15", NonZero(15), NonZero(32), false},
        {"salt 16", NonZero(16), NonZero(32), true},
        {"salt 128", NonZero(128), NonZero(32), true},
        {"salt 129", NonZero(129), NonZero(32), false},
        {"verifier 31", NonZero(32), NonZero(31), false},
        {"verifier 33", NonZero(32), NonZero(33), false},
        {"all-zero verifier", NonZero(32), std::vector<std::uint8_t>(32, 0), false},
        {"only the last verifier byte set", NonZero(32), lastByteSet, true},
        {"empty", {}, {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Manager::IsUsableVerifier(c.salt, c.verifier), c.usable) << c.name;
    }
}

TEST(UnattendedAuthManagerTest, DeriveKeyMatchesPbkdf2HmacSha256With100000Iterations) {
    // Expected values computed independently with Python's hashlib.pbkdf2_hmac('sha256', ..., 100000, 32).
    EXPECT_EQ(Hex(Manager::DeriveKey("correct horse battery staple", Bytes("VorlYN-salt-16by"))),
              "a4ebc9a7a5e73e2bbe5d625a000ecdef93bdd5df706ee74f877736ffa11c2c66");
    std::vector<std::uint8_t> counting(32);
    for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(Hex(Manager::DeriveKey("", counting)), "558d0ef50fb0b917435bdf66547c5c1be4bdcef4e50bebfaac5385e56d254a45");
}

TEST(UnattendedAuthManagerTest, DeriveKeyRefusesAnEmptySalt) {
    test::LogCapture capture;
    EXPECT_TRUE(Manager::DeriveKey("password", {}).empty());
    EXPECT_TRUE(capture.Contains("UnattendedAuth: refusing to derive a key with no salt"));
}

TEST(UnattendedAuthManagerTest, InitializeRefusesAMalformedVerifierAndStaysUnconfigured) {
    test::LogCapture capture;
    auto manager = CreateUnattendedAuthManager();
    const auto result = manager->Initialize({true, 0x01, NonZero(8), NonZero(32)});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, common::ErrorCode::InvalidInput);
    EXPECT_EQ(result.error().category, common::ErrorCategory::Security);
    EXPECT_EQ(result.error().message, "malformed password verifier");
    EXPECT_EQ(result.error().osError, 0u);
    EXPECT_FALSE(manager->IsInitialized());
    EXPECT_FALSE(manager->IsUnattendedEnabled());
    EXPECT_EQ(manager->GetPermissions(), 0x3Fu);
    EXPECT_EQ(manager->VerifyPassword("anything"), Manager::kNotConfigured);
    EXPECT_TRUE(capture.Contains(
        "UnattendedAuthManager: stored password verifier is malformed (salt 8 bytes, hash 32 bytes) - refusing it."));
}

TEST(UnattendedAuthManagerTest, InitializeTakesADisabledConfigurationWithoutChecks) {
    auto manager = CreateUnattendedAuthManager();
    ASSERT_TRUE(manager->Initialize({false, 0x07, {}, {}}).has_value());
    EXPECT_TRUE(manager->IsInitialized());
    EXPECT_EQ(manager->GetPermissions(), 0x07u);
    EXPECT_EQ(manager->VerifyPassword("anything"), Manager::kNotConfigured);
}

TEST(UnattendedAuthManagerTest, SetPasswordMakesAVerifierThatAcceptsOnlyThatPassword) {
    test::LogCapture capture;
    auto manager = CreateUnattendedAuthManager();
    ASSERT_TRUE(manager->SetPassword("s3cret", 0x21).has_value());
    EXPECT_TRUE(manager->IsUnattendedEnabled());
    EXPECT_EQ(manager->GetPermissions(), 0x21u);
    EXPECT_EQ(manager->VerifyPassword("s3cret"), Manager::kVerified);
    EXPECT_EQ(manager->VerifyPassword("S3cret"), Manager::kWrongPassword);
    EXPECT_TRUE(capture.Contains("UnattendedAuthManager: Password configured successfully"));

    manager->Reset();
    EXPECT_FALSE(manager->IsUnattendedEnabled());
    EXPECT_EQ(manager->VerifyPassword("s3cret"), Manager::kNotConfigured);
}

// Verification with a clock that only moves when the test says so.
class VerifySequenceTest : public testing::Test {
protected:
    void SetUp() override {
        salt_ = NonZero(16);
        const auto verifier = Manager::DeriveKey(kPassword, salt_);
        ASSERT_TRUE(manager_->Initialize({true, 0x3F, salt_, verifier}).has_value());
    }

    static constexpr const char* kPassword = "open sesame";
    Manager::TimePoint now_ = Manager::TimePoint{} + 1000h;
    std::unique_ptr<Manager> manager_ = CreateUnattendedAuthManager([this] { return now_; });
    std::vector<std::uint8_t> salt_;
};

struct VerifyStep {
    std::chrono::milliseconds advance;  // before the call
    bool correct;
    int result;
    std::uint32_t failedAfter;
};

TEST_F(VerifySequenceTest, BackOffThenLockOutExtendedByEveryCallDuringIt) {
    test::LogCapture capture;
    const VerifyStep steps[] = {
        {0ms, false, Manager::kWrongPassword, 1},        // back-off 100 ms
        {50ms, true, Manager::kTooSoon, 2},              // inside it: counts as a failure
        {60ms, false, Manager::kWrongPassword, 3},       // back-off 400 ms
        {400ms, false, Manager::kWrongPassword, 4},      // back-off 800 ms
        {800ms, false, Manager::kLockedOut, 5},          // fifth failure: 30 s
        {20000ms, true, Manager::kLockedOut, 6},         // moves the end to 30 s from now
        {29000ms, true, Manager::kLockedOut, 7},         // still inside the moved lock-out
        {30000ms, true, Manager::kVerified, 0},
    };
    int index = 0;
    for (const auto& step : steps) {
        now_ += step.advance;
        EXPECT_EQ(manager_->VerifyPassword(step.correct ? kPassword : "wrong"), step.result) << "step " << index;
        EXPECT_EQ(manager_->GetFailedAttempts(), step.failedAfter) << "step " << index;
        ++index;
    }
    const std::string log = capture.Text();
    EXPECT_NE(log.find("UnattendedAuthManager: Authentication failed (Attempt 4 / 5)"), std::string::npos);
    EXPECT_NE(log.find("UnattendedAuthManager: Too many failed attempts (Host locked out for 30s)"), std::string::npos);
    EXPECT_NE(log.find("UnattendedAuthManager: Authentication successful"), std::string::npos);
}

TEST_F(VerifySequenceTest, AWrongPasswordRightAfterALockOutLocksOutAgain) {
    for (int i = 0; i < 5; ++i) {
        now_ += 1s;
        manager_->VerifyPassword("wrong");
    }
    EXPECT_EQ(manager_->GetRemainingLockoutTimeMs(), 30000u);
    now_ += 10s;
    EXPECT_EQ(manager_->GetRemainingLockoutTimeMs(), 20000u);
    now_ += 20s;
    EXPECT_EQ(manager_->GetRemainingLockoutTimeMs(), 0u);
    EXPECT_EQ(manager_->VerifyPassword("wrong"), Manager::kLockedOut);
    EXPECT_EQ(manager_->GetRemainingLockoutTimeMs(), 30000u);
}

}  // namespace
}  // namespace vorlyn::auth
