#include "tests/support/pulse_server.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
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
    return Launch({"-L", "module-null-sink sink_name=host_out", "-L", "module-null-sink sink_name=viewer_out"}, whyNot,
                  std::unique_ptr<PulseServer>(new PulseServer()));
}

std::unique_ptr<PulseServer> PulseServer::StartWithScript(const std::string& script, std::string& whyNot) {
    std::unique_ptr<PulseServer> server(new PulseServer());
    const std::string path = (server->dir_.path() / "setup.pa").string();
    std::ofstream(path) << script << '\n';
    return Launch({"-F", path}, whyNot, std::move(server));
}

std::unique_ptr<PulseServer> PulseServer::Launch(const std::vector<std::string>& setup, std::string& whyNot,
                                                 std::unique_ptr<PulseServer> server) {
    const auto binary = FindOnPath("pulseaudio");
    if (!binary) {
        whyNot = "no pulseaudio on PATH";
        return nullptr;
    }
    const std::string dir = server->dir_.path().string();
    const std::string socketPath = dir + "/native";
    if (socketPath.size() >= sizeof(sockaddr_un::sun_path)) {
        whyNot = "temporary folder path too long for a socket";
        return nullptr;
    }
    std::vector<std::string> arguments{*binary,
                                       "--daemonize=no",
                                       "-n",
                                       "--exit-idle-time=-1",
                                       "--system=false",
                                       "--disallow-exit",
                                       "--disable-shm=true",
                                       "--log-target=file:" + dir + "/server.log"};
    arguments.insert(arguments.end(), setup.begin(), setup.end());
    arguments.insert(arguments.end(), {"-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socketPath});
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

namespace {

// A blocking conversation with the server on a loop of our own; every step is bounded.
class Conversation {
public:
    explicit Conversation(const std::string& address) {
        loop_ = pa_mainloop_new();
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "test control");
        if (pa_context_connect(context_, address.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
        ready_ = RunUntil([this] {
            const pa_context_state_t state = pa_context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        }) && pa_context_get_state(context_) == PA_CONTEXT_READY;
    }
    ~Conversation() {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_mainloop_free(loop_);
    }
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    bool ready() const { return ready_; }
    pa_context* context() const { return context_; }

    // Runs the loop until `done`, at most 5 s.
    bool RunUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (pa_mainloop_iterate(loop_, 0, nullptr) < 0) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Waits for an operation to end and releases it.
    bool Finish(pa_operation* operation) {
        if (operation == nullptr) return false;
        const bool done = RunUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        pa_operation_unref(operation);
        return done;
    }

private:
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool ready_ = false;
};

}  // namespace

std::optional<int> PulseServer::KillRecordingsOf(const std::string& source) const {
    Conversation server(address_);
    if (!server.ready()) return std::nullopt;
    struct Found {
        std::optional<std::uint32_t> source;
        std::vector<std::uint32_t> recordings;
    } found;
    const bool listed =
        server.Finish(pa_context_get_source_info_by_name(
            server.context(), source.c_str(),
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
                if (eol == 0 && info != nullptr) static_cast<Found*>(data)->source = info->index;
            },
            &found)) &&
        found.source &&
        server.Finish(pa_context_get_source_output_info_list(
            server.context(),
            [](pa_context*, const pa_source_output_info* info, int eol, void* data) {
                auto& into = *static_cast<Found*>(data);
                if (eol == 0 && info != nullptr && info->source == *into.source && info->client != PA_INVALID_INDEX) {
                    into.recordings.push_back(info->index);
                }
            },
            &found));
    if (!listed) return std::nullopt;
    int killed = 0;
    for (const std::uint32_t index : found.recordings) {
        if (server.Finish(pa_context_kill_source_output(server.context(), index, nullptr, nullptr))) ++killed;
    }
    return killed;
}

PulseServer::~PulseServer() {
    server_.reset();
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

}  // namespace vorlyn::test
