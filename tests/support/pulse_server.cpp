#include "tests/support/pulse_server.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/support/xvfb.h"

extern char** environ;

namespace vorlyn::test {

namespace {

bool Accepts(const std::string& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

std::unique_ptr<PulseServer> PulseServer::Start(std::string& whyNot) {
    const auto binary = FindOnPath("pulseaudio");
    if (!binary) {
        whyNot = "no pulseaudio on PATH";
        return nullptr;
    }
    std::unique_ptr<PulseServer> server(new PulseServer());
    const std::string dir = server->dir_.path().string();
    const std::string socketPath = dir + "/native";
    if (socketPath.size() >= sizeof(sockaddr_un::sun_path)) {
        whyNot = "temporary folder path too long for a socket";
        return nullptr;
    }
    const std::vector<std::string> arguments{*binary,
                                             "--daemonize=no",
                                             "-n",
                                             "--exit-idle-time=-1",
                                             "--system=false",
                                             "--disallow-exit",
                                             "--disable-shm=true",
                                             "--log-target=file:" + dir + "/server.log",
                                             "-L",
                                             "module-null-sink sink_name=host_out",
                                             "-L",
                                             "module-null-sink sink_name=viewer_out",
                                             "-L",
                                             "module-native-protocol-unix auth-anonymous=1 socket=" + socketPath};
    // The server's own folders are the temporary folder; the rest of the environment is kept.
    std::vector<std::string> environment{"HOME=" + dir, "XDG_RUNTIME_DIR=" + dir, "PULSE_RUNTIME_PATH=" + dir,
                                         "XDG_CONFIG_HOME=" + dir, "PULSE_STATE_PATH=" + dir};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with("HOME=") && !text.starts_with("XDG_") && !text.starts_with("PULSE_")) {
            environment.emplace_back(text);
        }
    }
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&server->pid_, binary->c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
        server->pid_ = -1;
        whyNot = "pulseaudio could not be started";
        return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Accepts(socketPath)) {
        int status = 0;
        if (::waitpid(server->pid_, &status, WNOHANG) == server->pid_) {
            server->pid_ = -1;
            whyNot = "pulseaudio exited at start (see its log in a kept temporary folder)";
            return nullptr;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            whyNot = "pulseaudio did not open its socket within 10 s";
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    server->address_ = "unix:" + socketPath;
    server->server_.emplace("PULSE_SERVER", server->address_);
    return server;
}

PulseServer::~PulseServer() {
    server_.reset();
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

}  // namespace vorlyn::test
