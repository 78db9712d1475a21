// The built service as root starts it: its start-up refusals, its socket, the connection limit and its
// stop on SIGTERM.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "tests/service/service_process.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;
constexpr auto kDaemonBound = test::kServiceBound;

// A socket file of `owner`'s that nothing listens on, as an earlier run leaves it.
void PlaceDeadSocket(const fs::path& path, uid_t owner) {
    // The socket is bound but never listens, so a connect to it is refused. Closing a Unix socket
    // does not unlink its path, which is why the file outlives this function.
    const platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds; the zeroed last byte then ends the string
    // even when a long path is cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
}

class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the service runs as root only";
        // Users other than root must be able to pass through the root folder, whatever mode it was
        // created with.
        ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
        fs::create_directories(root_.path() / "run");
    }

    fs::path SocketFolder() const { return root_.path() / "run" / "com.vorlyn.remote.service"; }
    fs::path SocketPath() const { return test::ControlSocketPath(root_.path()); }

    std::vector<std::string> Environment() const {
        // No bus: nobody at the console, no inhibitor, no approvals.
        return test::ServiceEnvironment(root_.path(), "unix:path=" + (root_.path() / "no-bus").string());
    }

    test::CommandResult RunToEnd(const std::vector<std::string>& argv) {
        return test::RunCommand(argv, Environment(), kDaemonBound);
    }

    // With `probe` set, the caller gets an open connection to the service back and owns it. That
    // connection takes one of the service's slots for as long as it is kept, which the connection
    // limit test has to count.
    std::unique_ptr<test::ChildProcess> StartService(std::optional<platform::UniqueFd>* probe = nullptr) {
        return test::StartService(VORLYN_SERVICE, Environment(), SocketPath(), probe);
    }

    std::optional<machine::Reply> Status() { return test::RootStatus(SocketPath()); }

    test::TempDir root_;
};

TEST_F(DaemonTest, WrongArgumentsOrAUserOtherThanRootAreRefusedBeforeTheStore) {
    struct Case {
        std::vector<std::string> argv;
        const char* said;
    };
    // "--serv" is one letter short and "--served" one too long, so a prefix match in either
    // direction would show up here. The setpriv case has a correct command line and fails on the
    // user alone.
    const std::vector<Case> cases = {
        {{VORLYN_SERVICE}, "usage: VorlYnRemoteService --serve"},
        {{VORLYN_SERVICE, "--serve", "extra"}, "usage: VorlYnRemoteService --serve"},
        {{VORLYN_SERVICE, "--serv"}, "usage: VorlYnRemoteService --serve"},
        {{VORLYN_SERVICE, "--served"}, "usage: VorlYnRemoteService --serve"},
        {{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", VORLYN_SERVICE, "--serve"},
         "the machine service runs as root"},
    };
    for (const auto& [argv, said] : cases) {
        const test::CommandResult run = RunToEnd(argv);
        EXPECT_EQ(run.exitCode, 77) << argv.back();
        EXPECT_NE(run.output.find(said), std::string::npos) << argv.back() << ": " << run.output;
        // SetUp creates only "run", so a "var" folder could come only from the service.
        EXPECT_FALSE(fs::exists(root_.path() / "var")) << "the store was touched: " << argv.back();
        EXPECT_FALSE(fs::exists(SocketFolder())) << argv.back();
    }
}

TEST_F(DaemonTest, HelpPrintsTheOptionsAndSucceeds) {
    const test::CommandResult run = RunToEnd({VORLYN_SERVICE, "--help"});
    EXPECT_EQ(run.exitCode, 0);
    for (const char* option : {"--serve", "--help", "--machine COMMAND"}) {
        EXPECT_NE(run.output.find(option), std::string::npos) << option << " missing from: " << run.output;
    }
    EXPECT_FALSE(fs::exists(root_.path() / "var"));
}

TEST_F(DaemonTest, AnUnsafeSocketFolderOrAForeignEntryAtTheSocketPathEndsIt) {
    struct Case {
        const char* what;
        void (*place)(const fs::path& folder, const fs::path& socket);
    };
    // Each entry spoils one thing and leaves the rest in order. The lambdas capture nothing, so
    // they convert to the plain function pointer in Case.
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
        // Clears what the previous case left, its owner and mode included, so that each case
        // starts without a socket folder.
        fs::remove_all(SocketFolder());
        c.place(SocketFolder(), SocketPath());
        std::error_code ignored;
        // The first two cases put nothing at the socket path, so the type is not_found before and
        // must still be so afterwards: the service may not create a socket in a folder it refuses.
        // In the other two the regular file or the foreign socket has to survive.
        const auto before = fs::symlink_status(SocketPath(), ignored).type();
        const test::CommandResult run = RunToEnd({VORLYN_SERVICE, "--serve"});
        EXPECT_EQ(run.exitCode, 74) << c.what;
        EXPECT_NE(run.output.find("cannot listen on the control socket " + SocketPath().string()), std::string::npos)
            << c.what << ": " << run.output;
        EXPECT_EQ(fs::symlink_status(SocketPath(), ignored).type(), before) << "left in place: " << c.what;
    }
}

TEST_F(DaemonTest, AStaleSocketIsReplacedAndSigtermEndsTheServiceCleanly) {
    // The folder starts at 0700 and is expected at 0755 below, so the service has to correct the
    // mode of a folder that already exists.
    fs::create_directory(SocketFolder());
    ::chmod(SocketFolder().c_str(), 0700);
    // Owned by root, unlike the refused socket of another user's: the owner decides whether a dead
    // socket is replaced.
    PlaceDeadSocket(SocketPath(), 0);

    auto service = StartService();
    struct stat folder {};
    // lstat does not follow links, so a symbolic link in place of the folder or the socket would
    // not pass for the real thing.
    ASSERT_EQ(::lstat(SocketFolder().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0755u);
    struct stat socket {};
    ASSERT_EQ(::lstat(SocketPath().c_str(), &socket), 0);
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));
    // Connecting to a Unix socket takes write permission on its file, so 0666 opens it to every
    // user who can reach the folder.
    EXPECT_EQ(socket.st_mode & 07777, 0666u);

    const std::optional<machine::Reply> status = Status();
    ASSERT_TRUE(status.has_value());
    // Position 0 means the body starts with these members; what follows them is not compared.
    EXPECT_EQ(status->body.find(R"({"keep_awake_active":false,"signalling_registered":false,"host_running":false)"),
              0u)
        << status->body;

    // Terminate yields an optional exit code, so a service that did not end in time fails this
    // comparison as well as one that ended with an error.
    EXPECT_EQ(service->Terminate(kDaemonBound), 0) << service->FinalOutput();
    EXPECT_FALSE(fs::exists(SocketPath()));
}

TEST_F(DaemonTest, ANinthConnectionIsClosedUnreadWhileEightAreServed) {
    std::optional<platform::UniqueFd> probe;
    auto service = StartService(&probe);
    ASSERT_TRUE(probe.has_value());
    std::vector<platform::UniqueFd> silent;
    // The probe is the first of the eight connections, so the loop starts at 1 and adds seven.
    silent.push_back(std::move(*probe));
    for (int i = 1; i < 8; ++i) {
        silent.push_back(test::ConnectTo(SocketPath()));
        ASSERT_GE(silent.back().get(), 0);
    }
    // The service accepts in order: by the time it takes the ninth, the eight hold every slot and root's share.
    const platform::UniqueFd ninth = test::ConnectTo(SocketPath());
    ASSERT_GE(ninth.get(), 0);
    char byte = 0;
    // Blocks until the service acts; 0 is end of file, so the connection was closed without a byte
    // being sent back.
    EXPECT_EQ(::read(ninth.get(), &byte, 1), 0);

    // A freed slot serves again.
    silent.clear();
    // Clearing the vector closes the client ends, but the service notices that in its own time. A
    // request made too early may still find no slot, so the status is asked for again until one is
    // answered or the time is up.
    std::optional<machine::Reply> status;
    const auto deadline = std::chrono::steady_clock::now() + kDaemonBound;
    while (!status && std::chrono::steady_clock::now() < deadline) status = Status();
    EXPECT_TRUE(status.has_value());
    EXPECT_EQ(service->Terminate(kDaemonBound), 0);
}

}  // namespace
}  // namespace vorlyn::service
