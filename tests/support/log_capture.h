#pragma once

#include <string>

#include "tests/support/temp_dir.h"

namespace vorlyn::test {

// Routes the core logger into a temporary file for the life of the object.
// Text() waits until everything logged so far is written and returns the
// file's content; lines logged meanwhile are never lost.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string Text();
    bool Contains(const std::string& needle) { return Text().find(needle) != std::string::npos; }

private:
    TempDir dir_;
};

}  // namespace vorlyn::test
