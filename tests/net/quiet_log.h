#pragma once

#include <gtest/gtest.h>

#include "foundation/logger.h"

namespace vorlyn::test {

// Leaves a silent core logger in place for the whole test program, so tests that do not read the
// log write no "logs" folder into the working folder. LogCapture still routes lines to its file.
class QuietLog : public testing::Environment {
public:
    void SetUp() override { common::Logger::Shutdown(); }
};

inline testing::Environment* const kQuietLog = testing::AddGlobalTestEnvironment(new QuietLog);

}  // namespace vorlyn::test
