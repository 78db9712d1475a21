#pragma once

// What the fake system bus serves, and its log of the calls it answered.

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace vorlyn::fakebus {

struct Settings {
    std::filesystem::path folder;
    std::uint32_t consoleUid = 1000;
    std::string consoleClass = "user";
    bool seat = true;     // without it, seat0 does not exist
    bool session = true;  // without it, seat0 has no active session
};

// The log file in the folder: one line per event, written at once so a test sees it right away.
class CallLog {
public:
    explicit CallLog(const std::filesystem::path& file);
    ~CallLog();
    CallLog(const CallLog&) = delete;
    CallLog& operator=(const CallLog&) = delete;
    void Line(std::string_view text);

private:
    int fd_;
};

struct FakeState {
    Settings settings;
    CallLog log;
    sd_event* event = nullptr;
    // Held inhibitor locks: the watch of the read end and the lock's reason.
    std::map<sd_event_source*, std::string> locks;
    // Subjects (pid, start time) that obtained the administer right interactively.
    std::set<std::pair<std::uint32_t, std::uint64_t>> kept;
};

// File names inside the folder.
inline constexpr const char* kLogName = "calls.log";
inline constexpr const char* kPolkitAnswerName = "polkit-answer";
inline constexpr const char* kSocketName = "system_bus_socket";

}  // namespace vorlyn::fakebus
