#include "tests/support/log_capture.h"

#include "foundation/logger.h"

namespace vorlyn::test {

namespace {
constexpr const char* kName = "capture";
}

LogCapture::LogCapture() {
    common::Logger::Shutdown();
    common::Logger::Initialize(dir_.path().string(), kName);
}

LogCapture::~LogCapture() { common::Logger::Shutdown(); }

std::string LogCapture::Text() {
    common::Logger::Flush();
    return ReadFile(dir_.path() / (std::string(kName) + ".log"));
}

}  // namespace vorlyn::test
