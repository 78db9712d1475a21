#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "tools/fake_system_bus/fake_state.h"

namespace vorlyn::fakebus {

CallLog::CallLog(const std::filesystem::path& file)
    : fd_(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {}

CallLog::~CallLog() {
    if (fd_ >= 0) ::close(fd_);
}

void CallLog::Line(std::string_view text) {
    const std::string line = std::string(text) + "\n";
    // One write per line, so a reader never sees half of one.
    if (fd_ >= 0) (void)!::write(fd_, line.data(), line.size());
}

}  // namespace vorlyn::fakebus
