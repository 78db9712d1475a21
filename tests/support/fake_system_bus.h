#pragma once

// The fake system bus (tools/fake_system_bus) in a temporary folder: logind's inhibitor, seat0 and its
// session, and polkit's authority. While it lives the process's DBUS_SYSTEM_BUS_ADDRESS points at it.
// Stopped and reaped on destruction, taking its dbus-daemon with it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vorlyn::test {

class FakeSystemBus {
public:
    // `executable` with the fake's options (e.g. "--console-uid", "1000"); none with `whyNot` saying why.
    static std::unique_ptr<FakeSystemBus> Start(const std::string& executable, const std::vector<std::string>& options,
                                                std::string& whyNot);
    ~FakeSystemBus();
    FakeSystemBus(const FakeSystemBus&) = delete;
    FakeSystemBus& operator=(const FakeSystemBus&) = delete;

    const std::string& address() const { return address_; }
    const std::filesystem::path& folder() const { return dir_.path(); }

    // The calls the fake logged so far, one per line.
    std::vector<std::string> LogLines() const;
    // Waits until a logged line contains `text`; false after `limit`.
    bool WaitForLogLine(std::string_view text, std::chrono::milliseconds limit) const;
    // What polkit answers from now on: "approve", "deny", "dismiss" or "approve-interactive".
    void SetPolkitAnswer(std::string_view answer) const;

private:
    FakeSystemBus() = default;

    TempDir dir_;
    pid_t pid_ = -1;
    std::string address_;
    std::optional<ScopedEnv> bus_;
};

}  // namespace vorlyn::test
