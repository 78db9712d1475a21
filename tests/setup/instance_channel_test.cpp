#include "setup/instance_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/main_queue.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::lifecycle {
namespace {

using namespace std::chrono_literals;
using Kind = InstanceMessage::Kind;

TEST(InstanceMessageTest, OneLineOfEitherKind) {
    EXPECT_EQ(ParseInstanceMessage("activate\n"), InstanceMessage{});
    EXPECT_EQ(ParseInstanceMessage("open vorlyn-remote-app://open\n"),
              (InstanceMessage{.kind = Kind::Open, .url = "vorlyn-remote-app://open"}));
    const std::string longest = "open " + std::string(kMaxInstanceMessageBytes - 6, 'u') + "\n";
    EXPECT_TRUE(ParseInstanceMessage(longest));
    for (const std::string& bad : std::vector<std::string>{"activate", "activate\r\n", "activate \n", "Activate\n", "open\n", "open \n",
                                  "open a b\n", "open a\tb\n", "open \x7f\n", "activate\nactivate\n", "\n", "",
                                  "open " + std::string(kMaxInstanceMessageBytes - 5, 'u') + "\n"}) {
        EXPECT_FALSE(ParseInstanceMessage(bad)) << bad;
    }
    for (const InstanceMessage& message : {InstanceMessage{}, InstanceMessage{.kind = Kind::Open, .url = "x:y"}}) {
        EXPECT_EQ(ParseInstanceMessage(FormatInstanceMessage(message)), message);
    }
}

class InstanceListenerTest : public testing::Test {
protected:
    // Messages still queued for this test's handler are handled while it exists.
    void TearDown() override { platform::MainQueue::Instance().RunPending(); }

    // Pumps the main queue until `count` messages arrived or 5 s passed.
    void PumpFor(std::size_t count) {
        for (int i = 0; i < 100 && received_.size() < count; ++i) platform::MainQueue::Instance().RunFor(50ms);
    }
    std::unique_ptr<InstanceListener> Listen() {
        return InstanceListener::Start(socket_, [this](const InstanceMessage& m) { received_.push_back(m); });
    }

    test::TempDir dir_;
    std::filesystem::path socket_ = dir_.path() / "run" / "instance.sock";
    std::vector<InstanceMessage> received_;
};

TEST_F(InstanceListenerTest, MessagesReachTheMainQueueAndAreAnswered) {
    const auto listener = Listen();
    ASSERT_TRUE(listener);
    struct stat folder {};
    ASSERT_EQ(::stat(socket_.parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    const InstanceMessage open{.kind = Kind::Open, .url = "vorlyn-remote-app://open"};
    EXPECT_TRUE(SendInstanceMessage(socket_, InstanceMessage{}));
    EXPECT_TRUE(SendInstanceMessage(socket_, open));
    PumpFor(2);
    EXPECT_EQ(received_, (std::vector<InstanceMessage>{InstanceMessage{}, open}));
}

// A socket left by an ended primary is replaced; a file of another kind in its place is not touched.
TEST_F(InstanceListenerTest, AStaleSocketIsReplacedAndAnythingElseRefused) {
    { ASSERT_TRUE(Listen()); }
    ASSERT_TRUE(std::filesystem::is_socket(socket_));
    EXPECT_FALSE(SendInstanceMessage(socket_, InstanceMessage{}));  // nobody listens
    {
        const auto listener = Listen();
        ASSERT_TRUE(listener);
        EXPECT_TRUE(SendInstanceMessage(socket_, InstanceMessage{}));
    }
    std::filesystem::remove(socket_);
    std::ofstream(socket_) << "keep";
    EXPECT_FALSE(Listen());
    EXPECT_TRUE(std::filesystem::is_regular_file(socket_));
}

int Connect(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Unreadable lines go unanswered and unhandled; silent peers hold a slot only until their deadline, and
// connections beyond the bound are closed unanswered while the slots are taken.
TEST_F(InstanceListenerTest, BadAndSilentPeersAreBounded) {
    const auto listener = Listen();
    ASSERT_TRUE(listener);

    const int bad = Connect(socket_);
    ASSERT_GE(bad, 0);
    ASSERT_EQ(::write(bad, "hello\n", 6), 6);
    char answer[8];
    EXPECT_EQ(::read(bad, answer, sizeof answer), 0);  // closed without "ok"
    ::close(bad);

    std::vector<int> silent;
    for (std::size_t i = 0; i < kMaxInstanceConnections; ++i) silent.push_back(Connect(socket_));
    const int extra = Connect(socket_);  // taken in after them, from the same backlog
    ASSERT_GE(extra, 0);
    EXPECT_EQ(::read(extra, answer, sizeof answer), 0);
    ::close(extra);
    for (const int fd : silent) EXPECT_EQ(::read(fd, answer, sizeof answer), 0);  // ended at the deadline
    for (const int fd : silent) ::close(fd);

    EXPECT_TRUE(SendInstanceMessage(socket_, InstanceMessage{}));
    PumpFor(1);
    EXPECT_EQ(received_.size(), 1u);
}

// Only the same user hands anything over, even through a socket another user could reach.
TEST_F(InstanceListenerTest, AnotherUsersPeerIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    const auto listener = Listen();
    ASSERT_TRUE(listener);
    for (const auto& path : {dir_.path(), socket_.parent_path()}) ASSERT_EQ(::chmod(path.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(socket_.c_str(), 0666), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
        const int fd = Connect(socket_);
        if (fd < 0) ::_exit(3);
        // The listener may already have closed the connection: a refused write is a refusal too.
        if (::send(fd, "activate\n", 9, MSG_NOSIGNAL) != 9) ::_exit(0);
        char answer[8];
        ::_exit(::read(fd, answer, sizeof answer) <= 0 ? 0 : 1);  // closed (or reset) without "ok"
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 2: could not become nobody, 3: could not connect";
    platform::MainQueue::Instance().RunFor(100ms);
    EXPECT_TRUE(received_.empty());
}

}  // namespace
}  // namespace vorlyn::lifecycle
