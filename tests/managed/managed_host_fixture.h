#pragma once

// The per-user managed host refuses root, so these tests run as an ordinary user: started as root, the test
// drops its real and effective user to "nobody" for each test (keeping root as the saved user, so that a
// test can act as root for a moment) in a private home with an empty secret store. Helpers write the
// stored items and run the command line with its output captured.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "managed/managed_host.h"
#include "managed/managed_host_storage.h"
#include "platform/file_secret_store.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::managedhost::testing {

inline constexpr uid_t kNobody = 65534;

// Points standard input at `fd` for the object's life.
class StdinFrom {
public:
    explicit StdinFrom(int fd) : saved_(::dup(STDIN_FILENO)) { ::dup2(fd, STDIN_FILENO); }
    ~StdinFrom() {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }
    StdinFrom(const StdinFrom&) = delete;
    StdinFrom& operator=(const StdinFrom&) = delete;

private:
    int saved_;
};

// A pipe that holds `input` and whose writing end is closed.
struct ClosedPipe {
    explicit ClosedPipe(const std::string& input) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        if (::write(fds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) ADD_FAILURE();
        ::close(fds[1]);
        fd = fds[0];
    }
    ~ClosedPipe() {
        if (fd >= 0) ::close(fd);
    }
    int fd = -1;
};

struct CommandOutput {
    int code;
    std::string line;
};

class ManagedHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        wasRoot_ = ::getuid() == 0;
        machineRoot_ = std::make_unique<test::TempDir>();
        machineEnv_.emplace("VORLYN_MACHINE_ROOT", machineRoot_->path().string());
        home_ = std::make_unique<test::ScopedHome>();
        if (wasRoot_) {
            ASSERT_EQ(::chown(home_->path().c_str(), kNobody, kNobody), 0);
            ASSERT_EQ(::setresgid(kNobody, kNobody, 0), 0);
            ASSERT_EQ(::setresuid(kNobody, kNobody, 0), 0);
        }
        InstallHooks({});
    }

    void TearDown() override {
        Stop();
        InstallHooks({});
        if (wasRoot_) {
            EXPECT_EQ(::setresuid(0, 0, 0), 0);
            EXPECT_EQ(::setresgid(0, 0, 0), 0);
        }
        home_.reset();
        machineEnv_.reset();
        machineRoot_.reset();
    }

    const std::filesystem::path& Home() const { return home_->path(); }
    std::filesystem::path Folder() const { return *Directory(); }

    static void StoreItem(std::string_view account, const std::string& text) {
        platform::FileSecretStore store;
        const std::vector<std::uint8_t> bytes(text.begin(), text.end());
        ASSERT_EQ(store.Add(kSecretService, account, bytes, {}), platform::kSecretSuccess);
    }

    // Runs the command line with `input` piped in, printing into a captured standard output.
    static CommandOutput Run(std::vector<std::string> arguments, const std::string& input = "") {
        arguments.insert(arguments.begin(), "Vorlyn-Remote");
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const ClosedPipe pipe(input);
        const StdinFrom redirect(pipe.fd);
        ::testing::internal::CaptureStdout();
        const int code = RunCommand(static_cast<int>(arguments.size()), argv.data());
        return {code, ::testing::internal::GetCapturedStdout()};
    }

    // Runs `body` as root for a moment; skips the test when it did not start as root.
    template <typename Body>
    void AsRoot(Body body) {
        ASSERT_EQ(::setresuid(0, 0, 0), 0);
        body();
        ASSERT_EQ(::setresuid(kNobody, kNobody, 0), 0);
    }

    bool wasRoot_ = false;

private:
    std::unique_ptr<test::TempDir> machineRoot_;
    std::optional<test::ScopedEnv> machineEnv_;
    std::unique_ptr<test::ScopedHome> home_;
};

// Holds the managed host's lock from outside, as another process would.
class ForeignHolder {
public:
    explicit ForeignHolder(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        fd_ = ::open((folder / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~ForeignHolder() {
        if (fd_ >= 0) ::close(fd_);
    }
    ForeignHolder(const ForeignHolder&) = delete;
    ForeignHolder& operator=(const ForeignHolder&) = delete;
    bool Held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

}  // namespace vorlyn::managedhost::testing
