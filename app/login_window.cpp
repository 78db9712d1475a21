/*
 * Runs the remote host on a machine's login screen, before anyone has logged in.
 * RunLoginWindowHost prepares a root-only log folder, polls ObserveLoginWindow until the console
 * is ready, claims the lease, starts the engine and then serves the main queue until the lease is
 * lost or a stop is requested. The observation comes from variables set by the service or, without
 * them, from loginctl and the session leader's environment. Text from those sources is checked for
 * form before it is used as a path, an argument or a display name. After a successful claim, each
 * way out stops the lease client.
 */
#include "app/login_window.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

#include "app/engine/engine_start.h"
#include "app/stop_request.h"
#include "foundation/logger.h"
#include "foundation/process/app_running.h"
#include "foundation/process/log_dir.h"
#include "host/session/broadcast/host_broadcast_engine.h"
#include "managed/lease_client.h"
#include "managed/machine_service.h"
#include "managed/managed_access.h"
#include "net/lan_addresses.h"
#include "platform/main_queue.h"

// Last: Xlib defines macros (None, Status...) that clash with names in the headers above.
#include <X11/Xlib.h>

#include "platform/x11/x11_connection.h"

extern char** environ;

namespace vorlyn::app {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kLoginWait = std::chrono::milliseconds(15000);
constexpr auto kPollPause = std::chrono::seconds(1);
constexpr auto kToolLimit = std::chrono::seconds(3);
constexpr std::size_t kMaxToolOutput = 64 * 1024;
constexpr std::size_t kMaxEnvironBytes = 256 * 1024;
constexpr std::size_t kMaxPathBytes = 4096;

// The boot progress, for the service's journal (standard error) before and besides the process log.
void BootLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void BootLine(const char* format, ...) {
    // Longer lines are cut to 511 characters, since vsnprintf keeps the last byte for the
    // terminating zero.
    std::array<char, 512> line{};
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line.data(), line.size(), format, arguments);
    va_end(arguments);
    std::fprintf(stderr, "%s\n", line.data());
    std::fflush(stderr);
}

// Passes the code through unchanged, so a return statement can log and leave in one step.
int Exiting(int code) {
    BootLine("VorlYn-Remote boot worker exiting code=%d", code);
    return code;
}

// A folder the host may trust: a directory (not a link) owned by root that group and others cannot
// write; with `privateOnly`, one that grants them nothing at all.
bool TrustedFolder(const std::filesystem::path& path, bool privateOnly) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0) return false;
    // Mode 0755 passes the ordinary check, as 0755 & 022 is 0, but fails with privateOnly, as 0755
    // & 077 is 055.
    const mode_t forbidden = privateOnly ? (S_IRWXG | S_IRWXO) : (S_IWGRP | S_IWOTH);
    return (info.st_mode & forbidden) == 0;
}

// Accepts local displays only: ":0" and ":10.0" pass, while "host:0" fails because it does not
// begin with a colon.
bool DisplayNameUsable(const std::string& display) {
    if (display.size() < 2 || display.size() > 32 || display[0] != ':') return false;
    return std::all_of(display.begin() + 1, display.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// The path must be absolute, so its meaning does not depend on the working directory.
bool PathUsable(const std::string& path) {
    return !path.empty() && path.size() <= kMaxPathBytes && path[0] == '/' && path.find('\0') == std::string::npos;
}

// Runs a system tool with fixed arguments and returns its standard output (bounded); nullopt when it
// cannot be run, fails or overruns its time.
std::optional<std::string> RunTool(const std::vector<std::string>& argv) {
    // Both pipe ends close on exec. The copy that dup2 makes as the child's standard output does
    // not carry that flag, so it is the one end the tool keeps.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the spawn. posix_spawn does not search PATH,
    // so argv[0] has to be a full path.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    char path[] = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";
    // The tool gets PATH and nothing else, so this process's own environment cannot change its
    // output.
    char* env[] = {path, nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return std::nullopt;
    }
    std::string output;
    const auto deadline = Clock::now() + kToolLimit;
    bool overran = false;
    // Reads until end of file, which can arrive only because the parent closed its own write end
    // above. The time left is worked out anew each round, so a tool that trickles output cannot
    // stretch the limit.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd entry{pipeFds[0], POLLIN, 0};
        // A poll that times out or fails is treated as an overrun.
        if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) {
            overran = true;
            break;
        }
        char buffer[4096];
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        if (output.size() + static_cast<std::size_t>(got) > kMaxToolOutput) {
            overran = true;
            break;
        }
        output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    // The child has not been reaped yet, so its pid cannot have passed to another process. waitpid
    // then collects it and leaves no zombie.
    if (overran) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Partial output is never returned: an overrun, a death by signal or a nonzero exit code
    // discards it all.
    if (overran || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

// Parses loginctl's "Name=value" lines. Each line is split at its first equals sign, so a value
// may contain more of them; lines without one are skipped, and a repeated name keeps its last
// value.
std::map<std::string, std::string> Properties(const std::string& text) {
    std::map<std::string, std::string> properties;
    std::size_t start = 0;
    while (start < text.size()) {
        // The last line may lack a newline; find then gives npos, and min turns that into the end
        // of the text.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) properties[line.substr(0, equals)] = line.substr(equals + 1);
        start = end + 1;
    }
    return properties;
}

// Letters and digits only, as in "c1" or "42", so the ID cannot begin with a dash and be taken by
// loginctl as an option. An empty ID, as when no session is active, is refused too.
bool SessionIdUsable(const std::string& id) {
    return !id.empty() && id.size() <= 32 &&
           std::all_of(id.begin(), id.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// XAUTHORITY from the environment of the greeter session's leader; empty when it has none.
std::string LeaderAuthority(const std::string& leader) {
    // Only digits may go into the path, so it cannot lead out of /proc/<pid>.
    if (leader.empty() || leader.size() > 10 || !std::all_of(leader.begin(), leader.end(), [](char c) { return c >= '0' && c <= '9'; })) return {};
    const std::string file = "/proc/" + leader + "/environ";
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string environment;
    char buffer[4096];
    ssize_t got = 0;
    // The size is tested before each read, so the text can pass the limit by less than one buffer.
    while (environment.size() < kMaxEnvironBytes && (got = ::read(fd, buffer, sizeof buffer)) > 0) {
        environment.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    constexpr std::string_view kName = "XAUTHORITY=";
    // Entries in /proc/<pid>/environ are separated by zero bytes. The first XAUTHORITY entry
    // decides: if its path is unusable the result is empty, and no later entry is tried.
    for (std::size_t at = 0; at < environment.size();) {
        const std::size_t end = std::min(environment.find('\0', at), environment.size());
        const std::string_view entry(environment.data() + at, end - at);
        if (entry.starts_with(kName)) {
            std::string value(entry.substr(kName.size()));
            return PathUsable(value) ? value : std::string();
        }
        at = end + 1;
    }
    return {};
}

// The console as logind sees it: the active session of seat0.
void ObserveThroughLogind(LoginWindowState& state) {
    const auto seat = RunTool({"/usr/bin/loginctl", "show-seat", "seat0", "-p", "ActiveSession"});
    if (!seat) return;
    const std::string active = Properties(*seat)["ActiveSession"];
    // The early returns up to the second tool call leave the state unknown, and ObserveLoginWindow
    // then does not try a display.
    if (!SessionIdUsable(active)) return;
    const auto session = RunTool({"/usr/bin/loginctl", "show-session", active});
    if (!session) return;
    // Looking up a missing property with [] yields an empty string, which matches none of the
    // values compared below.
    auto properties = Properties(*session);
    state.known = true;
    state.remote = properties["Remote"] == "yes";
    state.consoleKnown = true;
    state.onConsole = properties["Active"] == "yes";
    state.loginDone = properties["Class"] == "user";
    // A session class other than "greeter" or "user" says nothing certain about the login screen,
    // so the console counts as unknown.
    if (properties["Class"] != "greeter" && !state.loginDone) state.consoleKnown = false;
    if (properties["Type"] == "x11" && DisplayNameUsable(properties["Display"])) {
        state.display = properties["Display"];
        state.authority = LeaderAuthority(properties["Leader"]);
    }
}

bool DisplayOpens(const LoginWindowState& state) {
    if (state.display.empty()) return false;
    // Xlib finds its authority file through this variable, so it has to be set before the display
    // is opened. The change stays in the process's environment afterwards.
    if (!state.authority.empty()) ::setenv("XAUTHORITY", state.authority.c_str(), 1);
    return platform::X11Connection::Open(state.display) != nullptr;
}

int Flag(bool value) { return value ? 1 : 0; }

// Tells whether the X server offers the XTEST extension; no event is sent. The result goes only
// into the boot log line.
bool PermissionToPostEvents(const std::string& display) {
    const auto connection = platform::X11Connection::Open(display);
    if (!connection) return false;
    int opcode = 0;
    int event = 0;
    int error = 0;
    return XQueryExtension(connection->display(), "XTEST", &opcode, &event, &error) != 0;
}

}  // namespace

// Takes one snapshot of the console. The service's display variable, when set, replaces the logind
// query altogether.
LoginWindowState ObserveLoginWindow() {
    LoginWindowState state;
    state.uid = ::geteuid();
    const char* given = std::getenv(kLoginDisplayVariable);
    if (given != nullptr) {
        // The service names the greeter's display: it vouches that the console shows the login screen.
        const char* authority = std::getenv(kLoginAuthorityVariable);
        state.known = true;
        state.consoleKnown = true;
        state.onConsole = true;
        // An unusable name leaves the display empty, so the state is known but not graphical.
        if (DisplayNameUsable(given)) state.display = given;
        if (authority != nullptr && PathUsable(authority)) state.authority = authority;
    } else {
        ObserveThroughLogind(state);
    }
    // The display is tried only when the console's state is known.
    state.graphical = state.known && DisplayOpens(state);
    BootLine("VorlYn-Remote boot context uid=%u known=%d graphical=%d remote=%d console_known=%d on_console=%d "
             "login_done=%d",
             static_cast<unsigned>(state.uid), Flag(state.known), Flag(state.graphical), Flag(state.remote),
             Flag(state.consoleKnown), Flag(state.onConsole), Flag(state.loginDone));
    return state;
}

std::optional<std::filesystem::path> PrepareBootLogFolder() {
    const std::filesystem::path managed = machine::Directory();
    const std::filesystem::path support = managed.parent_path();
    // Checks the chain from the outermost folder inwards. For /a/b/c/d as the managed folder it
    // tests /a, /a/b, /a/b/c and /a/b/c/d, because anyone able to write to a parent could swap the
    // folder below it.
    for (const auto& folder : {support.parent_path().parent_path(), support.parent_path(), support, managed}) {
        if (!TrustedFolder(folder, false)) return std::nullopt;
    }
    const std::filesystem::path bootLogs = managed / "BootLogs";
    // A folder left by an earlier run is accepted here. The 0700 applies only to a new one, so the
    // check that follows decides on owner and mode in both cases.
    if (::mkdir(bootLogs.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    if (!TrustedFolder(bootLogs, true)) return std::nullopt;
    return bootLogs;
}

int RunLoginWindowHost() {
    BootLine("VorlYn-Remote boot worker starting");
    ::umask(077);
    const auto bootLogs = PrepareBootLogFolder();
    if (!bootLogs) return kLoginHostFolderRefused;
    g_logDir = bootLogs->string();
    common::Logger::Initialize(g_logDir, "vorlyn");

    const auto start = Clock::now();
    LoginWindowState state = ObserveLoginWindow();
    // A state that rules the login window out ends the wait at once. An undecided one is looked at
    // again after a second, until 15 seconds have passed or a stop is requested.
    while (!state.Ready()) {
        if (state.RulesOut()) return Exiting(kLoginHostNotLoginWindow);
        if (Clock::now() - start >= kLoginWait || StopRequested()) return Exiting(kLoginHostUndecided);
        std::this_thread::sleep_for(kPollPause);
        state = ObserveLoginWindow();
    }

    bool leaseLost = false;
    const int claim = machineclient::Claim(true, [&leaseLost] {
        leaseLost = true;
        platform::MainQueue::Instance().Stop();
    });
    BootLine("VorlYn-Remote boot claim code=%d", claim);
    if (claim != 0) return Exiting(claim);
    // Someone may have logged in while the claim was being made, so the console is observed again
    // and the claim given up if it is no longer ready.
    if (!ObserveLoginWindow().Ready()) {
        machineclient::Stop();
        return Exiting(kLoginHostUndecided);
    }

    // Capture and injection open the display the environment names; set before any thread starts.
    ::setenv("DISPLAY", state.display.c_str(), 1);
    if (!state.authority.empty()) ::setenv("XAUTHORITY", state.authority.c_str(), 1);
    // The listener would start even without an identity, but this host has no use without one, so
    // it gives the lease back and leaves.
    if (!engine::LoadDeviceIdentity()) {
        machineclient::Stop();
        return Exiting(kLoginHostNoIdentity);
    }
    RefreshLocalLanIps();
    engine::InstallConnectionHandlers();
    engine::StartPeerConnectionManager();
    engine::StartServiceThreads(true);
    BootLine("VorlYn-Remote boot engine started screen=%d accessibility=%d post_event=%d", Flag(state.graphical),
             Flag(state.graphical), Flag(PermissionToPostEvents(state.display)));
    common::Logger::GetCoreLogger()->info(
        "[BOOT] LoginWindow host engine started; permission and remote access checks remain separate.");
    machineclient::StartMonitoring();

    // Running the queue in slices of 200 ms lets the loop look at the stop request between them.
    constexpr auto kSlice = std::chrono::milliseconds(200);
    while (!leaseLost && !StopRequested()) platform::MainQueue::Instance().RunFor(kSlice);

    // Remote access is blocked first, so the rest of the shutdown runs with it closed. Clearing
    // g_appRunning tells the service threads to end, and it has to come before they are detached,
    // as nothing joins them.
    managedaccess::SetRuntimeBlocked(true);
    machineclient::Stop();
    g_appRunning.store(false, std::memory_order_release);
    common::Logger::GetCoreLogger()->info("[BOOT] LoginWindow host stopping; viewer recovery remains eligible.");
    ShutdownHostBroadcast();
    engine::DetachServiceThreads();
    return Exiting(machineclient::ExitStatus());
}

}  // namespace vorlyn::app
