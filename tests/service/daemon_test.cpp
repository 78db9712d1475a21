// The built service as root starts it: its start-up refusals, its socket, the connection limit and its
// stop on SIGTERM.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "managed/control/envelope.h"
#include "managed/control/frame.h"
#include "platform/unique_fd.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;
constexpr auto kBound = 20s;  // how long a step may take before the test gives up; never a measurement

platform::UniqueFd Connect(const fs::path& path) {
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return platform::UniqueFd(-1);
    }
    return fd;
}

// A socket file of `owner`'s that nothing listens on, as an earlier run leaves it.
void PlaceDeadSocket(const fs::path& path, uid_t owner) {
    const platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
}

class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the service runs as root only";
        ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
        fs::create_directories(root_.path() / "run");
    }

    fs::path SocketFolder() const { return root_.path() / "run" / "com.vorlyn.remote.service"; }
    fs::path SocketPath() const { return SocketFolder() / "control.sock"; }

    std::vector<std::string> Environment() const {
        std::vector<std::string> env{"VORLYN_MACHINE_ROOT=" + root_.path().string(), "PATH=/usr/bin:/bin",
                                     // No bus: nobody at the console, no inhibitor, no approvals.
                                     "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (root_.path() / "no-bus").string()};
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
        }
        return env;
    }

    std::optional<int> RunToEnd(const std::vector<std::string>& argv) {
        return test::RunCommand(argv, Environment(), kBound).exitCode;
    }

    // Starts the service and waits until it listens. `probe` is the first connection that got through;
    // the service serves it (it holds a slot) until it is closed.
    std::unique_ptr<test::ChildProcess> StartService(std::optional<platform::UniqueFd>* probe = nullptr) {
        auto service = std::make_unique<test::ChildProcess>(std::vector<std::string>{VORLYN_SERVICE, "--serve"},
                                                            Environment());
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        while (std::chrono::steady_clock::now() < deadline) {
            platform::UniqueFd connection = Connect(SocketPath());
            if (connection.get() >= 0) {
                if (probe != nullptr) probe->emplace(std::move(connection));
                return service;
            }
            if (service->WaitForExit(20ms)) break;
        }
        ADD_FAILURE() << "the service did not listen: " << service->FinalOutput();
        return service;
    }

    // One status request by this root process: the reply code, or nothing without a reply.
    std::optional<machine::Reply> Status() {
        const platform::UniqueFd fd = Connect(SocketPath());
        if (fd.get() < 0) return std::nullopt;
        std::string reply;
        if (!machine::WriteFrame(fd.get(), machine::EncodeRequest("status", "", "").value()) ||
            !machine::ReadFrame(fd.get(), reply)) {
            return std::nullopt;
        }
        return machine::DecodeReply(reply);
    }

    test::TempDir root_;
};

TEST_F(DaemonTest, WrongArgumentsOrAUserOtherThanRootAreRefusedBeforeTheStore) {
    const std::vector<std::vector<std::string>> cases = {
        {VORLYN_SERVICE},
        {VORLYN_SERVICE, "--serve", "extra"},
        {VORLYN_SERVICE, "--serv"},
        {VORLYN_SERVICE, "--served"},
        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", VORLYN_SERVICE, "--serve"},
    };
    for (const auto& argv : cases) {
        EXPECT_EQ(RunToEnd(argv), 77) << argv.back();
        EXPECT_FALSE(fs::exists(root_.path() / "var")) << "the store was touched: " << argv.back();
        EXPECT_FALSE(fs::exists(SocketFolder())) << argv.back();
    }
}

TEST_F(DaemonTest, AnUnsafeSocketFolderOrAForeignEntryAtTheSocketPathEndsIt) {
    struct Case {
        const char* what;
        void (*place)(const fs::path& folder, const fs::path& socket);
    };
    const Case cases[] = {
        {"a folder others' group may write",
         [](const fs::path& folder, const fs::path&) {
             fs::create_directory(folder);
             ::chmod(folder.c_str(), 0775);
         }},
        {"a folder of another user's",
         [](const fs::path& folder, const fs::path&) {
             fs::create_directory(folder);
             ::chown(folder.c_str(), kNobody, kNobody);
         }},
        {"a regular file at the socket path",
         [](const fs::path& folder, const fs::path& socket) {
             fs::create_directory(folder);
             std::ofstream(socket) << "kept";
         }},
        {"a socket of another user's",
         [](const fs::path& folder, const fs::path& socket) {
             fs::create_directory(folder);
             PlaceDeadSocket(socket, kNobody);
         }},
    };
    for (const Case& c : cases) {
        fs::remove_all(SocketFolder());
        c.place(SocketFolder(), SocketPath());
        std::error_code ignored;
        const auto before = fs::symlink_status(SocketPath(), ignored).type();
        EXPECT_EQ(RunToEnd({VORLYN_SERVICE, "--serve"}), 74) << c.what;
        EXPECT_EQ(fs::symlink_status(SocketPath(), ignored).type(), before) << "left in place: " << c.what;
    }
}

TEST_F(DaemonTest, AStaleSocketIsReplacedAndSigtermEndsTheServiceCleanly) {
    fs::create_directory(SocketFolder());
    ::chmod(SocketFolder().c_str(), 0700);
    PlaceDeadSocket(SocketPath(), 0);

    auto service = StartService();
    struct stat folder {};
    ASSERT_EQ(::lstat(SocketFolder().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0755u);
    struct stat socket {};
    ASSERT_EQ(::lstat(SocketPath().c_str(), &socket), 0);
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));
    EXPECT_EQ(socket.st_mode & 07777, 0666u);

    const std::optional<machine::Reply> status = Status();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->body.find(R"({"keep_awake_active":false,"signalling_registered":false,"host_running":false)"),
              0u)
        << status->body;

    EXPECT_EQ(service->Terminate(kBound), 0) << service->FinalOutput();
    EXPECT_FALSE(fs::exists(SocketPath()));
}

TEST_F(DaemonTest, ANinthConnectionIsClosedUnreadWhileEightAreServed) {
    std::optional<platform::UniqueFd> probe;
    auto service = StartService(&probe);
    ASSERT_TRUE(probe.has_value());
    std::vector<platform::UniqueFd> silent;
    silent.push_back(std::move(*probe));
    for (int i = 1; i < 8; ++i) {
        silent.push_back(Connect(SocketPath()));
        ASSERT_GE(silent.back().get(), 0);
    }
    // The service accepts in order: by the time it takes the ninth, the eight hold every slot.
    const platform::UniqueFd ninth = Connect(SocketPath());
    ASSERT_GE(ninth.get(), 0);
    char byte = 0;
    EXPECT_EQ(::read(ninth.get(), &byte, 1), 0);

    // A freed slot serves again.
    silent.clear();
    std::optional<machine::Reply> status;
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!status && std::chrono::steady_clock::now() < deadline) status = Status();
    EXPECT_TRUE(status.has_value());
    EXPECT_EQ(service->Terminate(kBound), 0);
}

}  // namespace
}  // namespace vorlyn::service
