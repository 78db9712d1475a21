#pragma once

// A test suite that shares one HTTPS stand-in: started once for the suite, reset before each test, and a
// test that finds it not running skips with the reason.

#include <gtest/gtest.h>

#include "tests/support/https/https_stand_in.h"

namespace vorlyn::test {

class HttpsStandInSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { standIn_ = new HttpsStandIn(); }
    static void TearDownTestSuite() {
        delete standIn_;
        standIn_ = nullptr;
    }

    void SetUp() override {
        if (!standIn_->Running()) GTEST_SKIP() << "the HTTPS stand-in could not start on 127.0.0.1";
        standIn_->Reset();
    }

    static inline HttpsStandIn* standIn_ = nullptr;
};

}  // namespace vorlyn::test
