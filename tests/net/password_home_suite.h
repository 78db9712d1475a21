#pragma once

#include <gtest/gtest.h>

#include "net/unattended_password_store.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::test {

inline constexpr const char* kSuitePassword = "correct horse";

// A suite whose tests share one private home folder with the unattended password kSuitePassword set: the key
// derivation is slow, so it runs once per suite instead of once per test.
class PasswordHomeSuite : public testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new ScopedHome;
        ASSERT_TRUE(sessionauth::SetUnattendedPassword(kSuitePassword));
    }
    static void TearDownTestSuite() {
        delete home_;
        home_ = nullptr;
    }

private:
    static inline ScopedHome* home_ = nullptr;
};

}  // namespace vorlyn::test
