/*
 * Starts the service as a child process and talks to its control socket over plain Unix stream
 * connections. StartService launches the executable and keeps trying ConnectTo until a connection
 * is accepted, the child exits or the time bound passes. RootStatus encodes a request, wraps it
 * with Framed and passes it to ExchangeRaw, which opens a connection for that one exchange.
 * ExchangeRaw takes bytes as they come, so a caller can also send a malformed or shortened frame.
 */
#include "tests/service/service_process.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "managed/control/frame.h"

namespace vorlyn::test {

namespace fs = std::filesystem;

fs::path ControlSocketPath(const fs::path& machineRoot) {
    return machineRoot / "run" / "com.vorlyn.remote.service" / "control.sock";
}

std::vector<std::string> ServiceEnvironment(const fs::path& machineRoot, const std::string& busAddress) {
    std::vector<std::string> env{"VORLYN_MACHINE_ROOT=" + machineRoot.string(), "PATH=/usr/bin:/bin",
                                 "DBUS_SYSTEM_BUS_ADDRESS=" + busAddress};
    // Only options that are set are copied, as an unset variable and an empty one are not the same
    // to a child.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    return env;
}

platform::UniqueFd ConnectTo(const fs::path& path) {
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the array holds keeps the final zero from the initialisation
    // above, so the path stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return platform::UniqueFd(-1);
    }
    return fd;
}

std::unique_ptr<ChildProcess> StartService(const std::string& executable, const std::vector<std::string>& environment,
                                           const fs::path& socket, std::optional<platform::UniqueFd>* probe,
                                           const ChildOptions& options) {
    using namespace std::chrono_literals;
    auto service = std::make_unique<ChildProcess>(std::vector<std::string>{executable, "--serve"}, environment, options);
    const auto deadline = std::chrono::steady_clock::now() + kServiceBound;
    while (std::chrono::steady_clock::now() < deadline) {
        platform::UniqueFd connection = ConnectTo(socket);
        if (connection.get() >= 0) {
            if (probe != nullptr) probe->emplace(std::move(connection));
            return service;
        }
        // This wait is also the pause between attempts, and it ends the loop early when the child
        // exits instead of using up the whole bound.
        if (service->WaitForExit(20ms)) break;
    }
    ADD_FAILURE() << "the service did not listen: " << service->FinalOutput();
    // The failure is recorded without stopping the test, and the caller still gets a process
    // object rather than null.
    return service;
}

std::optional<std::string> ExchangeRaw(const fs::path& socket, std::string_view bytes) {
    const platform::UniqueFd fd = ConnectTo(socket);
    if (fd.get() < 0) return std::nullopt;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would end the
        // test process. A send may take only part of the bytes, hence the loop.
        const ssize_t n = ::send(fd.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return std::nullopt;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd.get(), SHUT_WR);  // a frame cut short ends here rather than at the service's time-out
    std::string reply;
    if (!machine::ReadFrame(fd.get(), reply)) return std::nullopt;
    return reply;
}

std::string Framed(std::string_view payload) {
    // The length goes first as four bytes, highest byte first: a payload of 300 bytes starts with
    // 0, 0, 1, 44.
    const auto size = static_cast<std::uint32_t>(payload.size());
    std::string frame{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                      static_cast<char>(size)};
    return frame.append(payload);
}

std::optional<machine::Reply> RootStatus(const fs::path& socket) {
    const std::optional<std::string> reply = ExchangeRaw(socket, Framed(machine::EncodeRequest("status", "", "").value()));
    if (!reply) return std::nullopt;
    return machine::DecodeReply(*reply);
}

}  // namespace vorlyn::test
