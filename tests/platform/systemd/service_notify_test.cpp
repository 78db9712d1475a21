#include "platform/systemd/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::platform {
namespace {

// The service manager's end: a datagram socket NOTIFY_SOCKET names.
TEST(ServiceNotifyTest, TellsTheServiceManagerReadyThenStopping) {
    const test::TempDir dir;
    const std::string path = (dir.path() / "notify").string();
    const UniqueFd manager(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(manager.get(), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(::bind(manager.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    const test::ScopedEnv notify("NOTIFY_SOCKET", path);

    NotifyServiceReady();
    NotifyServiceStopping();

    char buffer[64];
    const ssize_t first = ::recv(manager.get(), buffer, sizeof(buffer), MSG_DONTWAIT);
    ASSERT_GT(first, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(first)), "READY=1");
    const ssize_t second = ::recv(manager.get(), buffer, sizeof(buffer), MSG_DONTWAIT);
    ASSERT_GT(second, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(second)), "STOPPING=1");
}

}  // namespace
}  // namespace vorlyn::platform
