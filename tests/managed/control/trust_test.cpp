/*
 * Builds a root-owned install tree under a temporary machine root, starts real processes from it
 * and checks what Peer and TrustedProcess say about them. SetUp copies one small program to both
 * installed paths and opens a listening socket; StartPeer runs a program and accepts its
 * connection. One table alters the tree, the environment or the running peer and asks from this
 * root process. The other asks through a separate checker process that has given up root. Without
 * root the fixture's tests are skipped.
 */
#include "managed/control/trust.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::machine {
namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;

constexpr uid_t kNobody = 65534;
// Differs from both root and kNobody, the uid the checker process runs under.
constexpr uid_t kOtherUser = 65533;
// Bounds the wait for a child that never connects, for example because its exec failed.
constexpr int kAcceptWaitMs = 30'000;

// A child started with a given uid and environment; killed and reaped by its owner unless reaped before.
class Child {
public:
    // The strings are taken by value because execve wants mutable pointers, and both pointer
    // arrays are finished before the fork, since allocating in the child would not be
    // async-signal-safe.
    Child(const fs::path& program, std::vector<std::string> args, uid_t uid, std::vector<std::string> environment) {
        // Must come before the pointers are collected: inserting can move the strings.
        args.insert(args.begin(), program.string());
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        pid_ = ::fork();
        // Groups and gid are dropped before the uid, because a process that has given up root may
        // no longer change them. Exit code 126 means the drop failed, 127 that the exec did. Uid 0
        // skips the drop and keeps the caller's identity.
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec.
            if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                             ::setresuid(uid, uid, uid) != 0)) {
                ::_exit(126);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~Child() {
        // A failed fork leaves pid_ at -1, and kill(-1) would signal every process the caller may
        // reach.
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Two copies would kill and reap the same pid.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // Waits for the end; `reap` false leaves it a zombie.
    std::optional<int> WaitForEnd(bool reap) {
        siginfo_t info{};
        // WNOWAIT reports the end but leaves the child waitable, so reaped_ stays false and the
        // destructor still collects it.
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | (reap ? 0 : WNOWAIT)) != 0) return std::nullopt;
        reaped_ = reap;
        // A death by signal is mapped above 128: SIGKILL, signal 9, gives 137.
        return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// New folders get whatever mode the umask leaves, so callers set folder modes themselves. A failed
// ASSERT here leaves only this function; the caller runs on with the failure recorded.
void Install(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    ASSERT_EQ(::chmod(to.c_str(), 0755), 0);
}

// An install tree under a private machine root, and a listening socket the installed program connects to.
class TrustTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the peer checks need root to build a root-owned install tree";
        // With links resolved, the path has no symlink of its own, which the check would refuse,
        // and the folder walk below can compare against it.
        root_ = fs::canonical(dir_.path());
        // Children that have dropped root must be able to pass through to the programs and the
        // socket.
        ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
        // Has to be set before the installs, because ApplicationExecutable() and
        // ServiceExecutable() build their paths from this variable.
        rootEnv_.emplace("VORLYN_MACHINE_ROOT", root_.string());
        Install(VORLYN_TRUST_PEER, ApplicationExecutable());
        Install(VORLYN_TRUST_PEER, ServiceExecutable());
        // Climbs from the program folder to "opt" and stops below the root. Both programs share
        // that folder, so this gives the whole path 0755 whatever the umask was.
        for (fs::path folder = ApplicationExecutable().parent_path(); folder != root_; folder = folder.parent_path()) {
            ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        }

        socketPath_ = root_ / "peer.sock";
        listener_.emplace(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Strictly less, to leave a byte for the terminating nul that strcpy adds.
        ASSERT_LT(socketPath_.native().size(), sizeof(address.sun_path));
        std::strcpy(address.sun_path, socketPath_.c_str());
        ASSERT_EQ(::bind(listener_->get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        // Connecting to a Unix socket needs write permission on its file, and some peers run as
        // ordinary users.
        ASSERT_EQ(::chmod(socketPath_.c_str(), 0666), 0);
        ASSERT_EQ(::listen(listener_->get(), 4), 0);
    }

    // Children inherit nothing beyond this list, so a loader variable set for the test run cannot
    // spoil a genuine case. The machine root is passed on so that the checker process looks at the
    // same tree.
    std::vector<std::string> Environment(std::vector<std::string> extra = {}) const {
        extra.push_back("PATH=/usr/bin:/bin");
        extra.push_back("VORLYN_MACHINE_ROOT=" + root_.string());
        if (const char* asan = std::getenv("ASAN_OPTIONS")) extra.push_back(std::string("ASAN_OPTIONS=") + asan);
        return extra;
    }

    // Starts `program` connecting to the listener and accepts its connection.
    std::optional<UniqueFd> StartPeer(std::optional<Child>& child, const fs::path& program, uid_t uid,
                                      std::vector<std::string> extraEnvironment = {}) {
        // The child is placed in the caller's variable so that it outlives this call; destroying
        // it would kill the peer.
        child.emplace(program, std::vector<std::string>{socketPath_.string()}, uid, Environment(extraEnvironment));
        pollfd ready{listener_->get(), POLLIN, 0};
        if (::poll(&ready, 1, kAcceptWaitMs) != 1) return std::nullopt;
        // A failed accept yields a UniqueFd holding -1, which is why callers test both the
        // optional and the descriptor.
        return UniqueFd(::accept4(listener_->get(), nullptr, nullptr, SOCK_CLOEXEC));
    }

    test::TempDir dir_;
    fs::path root_;
    std::optional<test::ScopedEnv> rootEnv_;
    fs::path socketPath_;
    std::optional<UniqueFd> listener_;
};

TEST_F(TrustTest, PeerNamesTheConnectedProcessAndItsUid) {
    std::optional<Child> child;
    auto connection = StartPeer(child, ApplicationExecutable(), kNobody);
    ASSERT_TRUE(connection && connection->get() >= 0);
    // Starts at a value other than the expected uid, so an output that was never filled in shows
    // up.
    uid_t uid = 0;
    pid_t pid = 0;
    ASSERT_TRUE(Peer(connection->get(), uid, pid));
    EXPECT_EQ(uid, kNobody);
    EXPECT_EQ(pid, child->pid());

    const UniqueFd unconnected(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_FALSE(Peer(unconnected.get(), uid, pid)) << "an unconnected socket has no peer process";
    EXPECT_FALSE(Peer(-1, uid, pid));
}

// One run of the check, in order: prepare the tree, start the peer, accept, run afterConnect, then
// ask. `service` is the role asked about and is independent of the program started.
struct PeerCase {
    const char* name;
    // Changes the tree before the peer starts; returns the program to start.
    std::function<fs::path(const fs::path& root)> prepare;
    uid_t uid;
    std::vector<std::string> environment;
    bool service;
    // Runs after the connection was accepted, before the check.
    std::function<void(Child& child, UniqueFd& connection)> afterConnect;
    // Makes the test claim a connection moment earlier than the peer's start, as if the pid had
    // since passed to a newer process.
    bool connectedBeforeStart;
    bool trusted;
};

// Found by googletest through argument-dependent lookup; without it a failure would print the raw
// bytes of the struct.
void PrintTo(const PeerCase& c, std::ostream* out) { *out << c.name; }

fs::path RunApplication(const fs::path&) { return ApplicationExecutable(); }
fs::path RunService(const fs::path&) { return ServiceExecutable(); }

// Changes the mode or owner of `path` below the root, then runs the application.
std::function<fs::path(const fs::path&)> Altered(const char* path, mode_t mode, uid_t owner = 0) {
    // Captures by value because the function outlives this call. An empty path leaves the root
    // itself as the target, and the owner is applied as the group too.
    return [=](const fs::path& root) {
        const fs::path target = root / path;
        EXPECT_EQ(::chmod(target.c_str(), mode), 0) << target;
        EXPECT_EQ(::chown(target.c_str(), owner, owner), 0) << target;
        return ApplicationExecutable();
    };
}

std::function<void(Child&, UniqueFd&)> EndPeer(bool reap) {
    return [reap](Child& child, UniqueFd& connection) {
        // The shutdown makes the peer's read return 0, so it leaves its loop and exits with 0.
        // Waiting for that ensures the process has ended before the check; without reaping, its
        // pid remains as a zombie.
        ASSERT_EQ(::shutdown(connection.get(), SHUT_RDWR), 0);
        EXPECT_EQ(child.WaitForEnd(reap), 0);
    };
}

// A refused row departs from one of the two genuine rows in a single respect, so the refusal can
// be put down to that. The loader variables name paths that do not exist: the loader carries on
// without them and the peer still connects.
const PeerCase kPeerCases[] = {
    {"genuine_application", RunApplication, kNobody, {}, false, nullptr, false, true},
    {"genuine_service", RunService, 0, {}, true, nullptr, false, true},
    {"application_as_service", RunApplication, kNobody, {}, true, nullptr, false, false},
    {"service_as_application", RunService, 0, {}, false, nullptr, false, false},
    {"copy_outside_the_tree",
     [](const fs::path& root) {
         // The copy has the same bytes and sound modes; only its place is wrong.
         Install(ApplicationExecutable(), root / "elsewhere/Vorlyn-Remote");
         EXPECT_EQ(::chmod((root / "elsewhere").c_str(), 0755), 0);
         return root / "elsewhere/Vorlyn-Remote";
     },
     kNobody, {}, false, nullptr, false, false},
    {"group_writable_folder", Altered("opt", 0775), kNobody, {}, false, nullptr, false, false},
    {"others_writable_machine_root", Altered("", 0757), kNobody, {}, false, nullptr, false, false},
    {"folder_of_another_owner", Altered("opt/Vorlyn-Remote", 0755, kNobody), kNobody, {}, false, nullptr, false,
     false},
    {"executable_of_another_owner", Altered("opt/Vorlyn-Remote/Vorlyn-Remote", 0755, kNobody), kNobody, {}, false,
     nullptr, false, false},
    {"group_writable_executable", Altered("opt/Vorlyn-Remote/Vorlyn-Remote", 0775), kNobody, {}, false, nullptr,
     false, false},
    {"symlinked_folder",
     [](const fs::path& root) {
         // The same files stay reachable under the same path, now through a link, and the relative
         // target keeps it inside the root.
         fs::rename(root / "opt", root / "opt.real");
         fs::create_directory_symlink("opt.real", root / "opt");
         return ApplicationExecutable();
     },
     kNobody, {}, false, nullptr, false, false},
    {"ld_preload", RunApplication, kNobody, {"LD_PRELOAD=/nonexistent/libnothing.so"}, false, nullptr, false, false},
    {"ld_audit", RunApplication, kNobody, {"LD_AUDIT=/nonexistent/libnothing.so"}, false, nullptr, false, false},
    {"ld_library_path", RunApplication, kNobody, {"LD_LIBRARY_PATH=/nonexistent"}, false, nullptr, false, false},
    {"loader_variable_in_a_root_service", RunService, 0, {"LD_LIBRARY_PATH=/nonexistent"}, true, nullptr, false,
     false},
    {"installed_file_replaced_while_running", RunApplication, kNobody, {}, false,
     [](Child&, UniqueFd&) {
         // Removing first is necessary, since a running executable cannot be opened for writing.
         // The new file has the same path and bytes but is not the file the process was started
         // from.
         ASSERT_TRUE(fs::remove(ApplicationExecutable()));
         Install(VORLYN_TRUST_PEER, ApplicationExecutable());
     },
     false, false},
    {"started_after_the_connection", RunApplication, kNobody, {}, false, nullptr, true, false},
    {"ended_and_reaped", RunApplication, kNobody, {}, false, EndPeer(true), false, false},
    {"ended_not_yet_reaped", RunApplication, kNobody, {}, false, EndPeer(false), false, false},
};

// Inherits SetUp, so every row starts from a fresh tree.
class TrustCaseTest : public TrustTest, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(TrustCaseTest, ChecksThePeer) {
    const PeerCase& c = GetParam();
    const fs::path program = c.prepare(root_);
    const auto beforeStart = ConnectionMoment();
    std::optional<Child> child;
    auto connection = StartPeer(child, program, c.uid, c.environment);
    ASSERT_TRUE(connection && connection->get() >= 0) << "the peer did not connect";
    // The extra second keeps the claimed moment clearly before the peer's start even where start
    // times are recorded coarsely.
    const auto connectedAt = c.connectedBeforeStart ? beforeStart - std::chrono::seconds(1) : ConnectionMoment();
    uid_t uid = 0;
    pid_t pid = 0;
    ASSERT_TRUE(Peer(connection->get(), uid, pid));
    ASSERT_EQ(pid, child->pid());
    if (c.afterConnect) c.afterConnect(*child, *connection);

    EXPECT_EQ(TrustedProcess(pid, c.service, connectedAt), c.trusted);
}

// Test names may hold only letters, digits and underscores, hence the style of the row names.
INSTANTIATE_TEST_SUITE_P(Peers, TrustCaseTest, ::testing::ValuesIn(kPeerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A client that is not root cannot look at the root service's executable or environment; it still checks
// what it can see.
struct CallerCase {
    const char* name;
    uid_t peerUid;
    bool peerRunsService;
    const char* role;
    const char* groupWritable;  // below the root, or nullptr
    // The checker's exit code. Its 2 for bad use matches no row, so a wrong call cannot pass for a
    // refusal.
    int exitCode;
};

void PrintTo(const CallerCase& c, std::ostream* out) { *out << c.name; }

// An ordinary caller trusts the root service but not another user's application, although the root
// caller above accepts one run by kNobody.
const CallerCase kCallerCases[] = {
    {"root_service", 0, true, "service", nullptr, 0},
    {"root_service_in_a_writable_tree", 0, true, "service", "opt/Vorlyn-Remote/VorlYnRemoteService", 1},
    {"root_process_as_application", 0, false, "application", nullptr, 1},
    {"another_users_application", kOtherUser, false, "application", nullptr, 1},
    {"another_users_process_as_service", kOtherUser, true, "service", nullptr, 1},
};

class UnprivilegedCallerTest : public TrustTest, public ::testing::WithParamInterface<CallerCase> {};

TEST_P(UnprivilegedCallerTest, ChecksWhatItCanSee) {
    const CallerCase& c = GetParam();
    // Copied below the root because kNobody may be unable to reach the place it was built in.
    const fs::path checker = root_ / "checker/trust_checker";
    Install(VORLYN_TRUST_CHECKER, checker);
    ASSERT_EQ(::chmod(checker.parent_path().c_str(), 0755), 0);
    const fs::path logs = root_ / "logs";
    fs::create_directory(logs);
    // The checker writes its log after giving up root, so it needs a folder of its own.
    ASSERT_EQ(::chown(logs.c_str(), kNobody, kNobody), 0);
    if (c.groupWritable != nullptr) {
        ASSERT_EQ(::chmod((root_ / c.groupWritable).c_str(), 0775), 0);
    }

    std::optional<Child> peer;
    auto connection = StartPeer(peer, c.peerRunsService ? ServiceExecutable() : ApplicationExecutable(), c.peerUid);
    ASSERT_TRUE(connection && connection->get() >= 0) << "the peer did not connect";

    // `connection` must stay open until the checker is done: closing it would let the peer exit.
    Child check(checker, {std::to_string(peer->pid()), c.role, logs.string()}, kNobody, Environment());
    EXPECT_EQ(check.WaitForEnd(true), c.exitCode);
}

INSTANTIATE_TEST_SUITE_P(Callers, UnprivilegedCallerTest, ::testing::ValuesIn(kCallerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Only names are computed, so this needs neither root nor an existing folder.
TEST(TrustPaths, FollowTheMachineRoot) {
    test::ScopedEnv root("VORLYN_MACHINE_ROOT", "/srv/machine");
    EXPECT_EQ(ApplicationExecutable(), fs::path("/srv/machine/opt/Vorlyn-Remote/Vorlyn-Remote"));
    EXPECT_EQ(ServiceExecutable(), fs::path("/srv/machine/opt/Vorlyn-Remote/VorlYnRemoteService"));
    EXPECT_EQ(SocketPath(), fs::path("/srv/machine/run/com.vorlyn.remote.service/control.sock"));
}

}  // namespace
}  // namespace vorlyn::machine
