#pragma once

// Included by a test program whose code under test keeps the user's files (the connection history, for one): HOME
// and every XDG base folder point at one temporary folder for the whole program, so that nothing is read from or
// written to the real home.

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/temp_dir.h"

namespace vorlyn::test {

class PrivateHomeEnvironment : public testing::Environment {
public:
    void SetUp() override { home_.emplace(); }
    void TearDown() override { home_.reset(); }

private:
    std::optional<ScopedHome> home_;
};

inline const auto* const kPrivateHomeEnvironment = testing::AddGlobalTestEnvironment(new PrivateHomeEnvironment);

}  // namespace vorlyn::test
