#pragma once

// A private home for the whole test program: the preferences and history the root view's paint reads come from an
// empty folder of its own, not from the user's.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vorlyn::test {

class PrivateHome : public testing::Environment {
public:
    void SetUp() override {
        home_ = std::make_unique<TempDir>();
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
            env_.push_back(std::make_unique<ScopedEnv>(name, home_->path().string()));
        }
    }
    void TearDown() override {
        env_.clear();
        home_.reset();
    }

private:
    std::unique_ptr<TempDir> home_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

inline const auto* const kPrivateHome = testing::AddGlobalTestEnvironment(new PrivateHome);

}  // namespace vorlyn::test
