#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorlyn::test {

// The first executable of that name on PATH.
std::optional<std::string> FindOnPath(const std::string& program);

// A private Xvfb on a free display number, killed and reaped on destruction. Suites that may run at
// once search separate ranges of display numbers.
class Xvfb {
public:
    // arguments follow the display name and "-nolisten tcp" (screen size, extensions...).
    static std::optional<Xvfb> Start(const std::string& binary, const std::vector<std::string>& arguments,
                                     int firstNumber);

    Xvfb(Xvfb&& other) noexcept;
    ~Xvfb();

    const std::string& name() const { return name_; }

private:
    Xvfb(const std::string& binary, int number, const std::vector<std::string>& arguments);
    bool WaitForServer(const std::string& socket, const std::string& lock);

    pid_t pid_ = -1;
    std::string name_;
    // A little before the server was started: a socket older than this was left by an earlier server.
    std::filesystem::file_time_type started_;
};

}  // namespace vorlyn::test
