// fake_system_bus FOLDER [--console-uid N] [--console-class CLASS] [--no-seat] [--no-session]
//
// A system bus for tests: a private dbus-daemon in FOLDER (made reachable by every user) with the parts
// of logind and polkit the machine service uses. Prints the bus address on stdout once both names are
// owned; logs the calls to FOLDER/calls.log; takes polkit's answer from FOLDER/polkit-answer, read on
// every call. Ends on SIGTERM or when its parent dies, taking the daemon with it.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include "tools/fake_system_bus/bus_daemon.h"
#include "tools/fake_system_bus/login_objects.h"
#include "tools/fake_system_bus/polkit_authority.h"

namespace {

using vorlyn::fakebus::Settings;

// Starts from the default settings; one unknown option or bad value rejects the whole command
// line.
std::optional<Settings> ParseArguments(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    Settings settings;
    settings.folder = argv[1];
    for (int index = 2; index < argc; ++index) {
        const std::string_view option = argv[index];
        // An option that needs a value but comes last matches no branch below and ends in the
        // refusal.
        const bool hasValue = index + 1 < argc;
        if (option == "--console-uid" && hasValue) {
            const std::string_view value = argv[++index];
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), settings.consoleUid);
            // from_chars stops at the first character that is no digit, so "10x" converts without
            // an error and only the end check catches it. A minus sign or a number beyond 32 bits
            // is reported as an error.
            if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
        } else if (option == "--console-class" && hasValue) {
            settings.consoleClass = argv[++index];
        } else if (option == "--no-seat") {
            settings.seat = false;
        } else if (option == "--no-session") {
            settings.session = false;
        } else {
            return std::nullopt;
        }
    }
    return settings;
}

// A client connection to the daemon once it accepts one, within 10 s; null when it does not.
sd_bus* Connect(const std::string& address, pid_t daemon) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        sd_bus* bus = nullptr;
        // Every try builds a new connection, because starting one fails until the daemon has
        // created its socket and listens; the failed one is dropped below.
        if (sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address.c_str()) >= 0 &&
            sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0) {
            return bus;
        }
        sd_bus_unref(bus);
        int status = 0;
        // A daemon that has exited will never answer, so the wait ends early. WNOHANG keeps the
        // check from blocking while it still runs.
        if (::waitpid(daemon, &status, WNOHANG) == daemon) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}

int Serve(vorlyn::fakebus::FakeState& state, sd_bus* bus) {
    using namespace vorlyn::fakebus;
    if (sd_bus_request_name(bus, "org.freedesktop.login1", 0) < 0 ||
        sd_bus_request_name(bus, "org.freedesktop.PolicyKit1", 0) < 0) {
        std::fprintf(stderr, "fake_system_bus: could not own the bus names\n");
        return 1;
    }
    if (AddLoginObjects(bus, state) < 0 || AddPolkitAuthority(bus, state) < 0) {
        std::fprintf(stderr, "fake_system_bus: could not add the objects\n");
        return 1;
    }
    // Calls that arrive between owning the names and this point wait in the connection until the
    // loop runs.
    if (sd_bus_attach_event(bus, state.event, 0) < 0) return 1;
    const std::string address = "unix:path=" + (state.settings.folder / kSocketName).string();
    std::printf("%s\n", address.c_str());
    // Output to a pipe is buffered and the loop below blocks, so without the flush a test waiting
    // for the address would not get it.
    std::fflush(stdout);
    return sd_event_loop(state.event) < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vorlyn::fakebus;
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before the prctl call, no death signal will follow; a changed parent pid
    // reveals that.
    if (::getppid() != parent) return 1;
    const std::optional<Settings> settings = ParseArguments(argc, argv);
    if (!settings) {
        std::fprintf(stderr,
                     "usage: fake_system_bus FOLDER [--console-uid N] [--console-class CLASS] [--no-seat] "
                     "[--no-session]\n");
        return 2;
    }
    // Clients running as other users need search permission on the folder to reach the socket in
    // it.
    if (::chmod(settings->folder.c_str(), 0755) != 0) {
        std::fprintf(stderr, "fake_system_bus: cannot open up %s: %s\n", settings->folder.c_str(),
                     std::strerror(errno));
        return 1;
    }
    // Built in place and not moved afterwards, since the bus callbacks keep its address. The event
    // loop is filled in once the daemon answers.
    FakeState state{*settings, CallLog(settings->folder / kLogName), nullptr, {}, {}};
    // Must come before the signals are blocked: a child inherits the mask through fork and exec,
    // and a daemon with SIGTERM blocked would not react to StopBusDaemon.
    const pid_t daemon = StartBusDaemon(settings->folder);
    if (daemon < 0) return 1;

    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    // sd-event takes signals only when they are blocked. One that arrives before the loop runs
    // stays pending and then ends it, as a source without a handler makes the loop exit.
    sigprocmask(SIG_BLOCK, &stop, nullptr);

    int result = 1;
    sd_bus* bus = Connect("unix:path=" + (settings->folder / kSocketName).string(), daemon);
    if (bus == nullptr) {
        std::fprintf(stderr, "fake_system_bus: dbus-daemon did not come up (see dbus-daemon.log)\n");
    } else if (sd_event_new(&state.event) >= 0 &&
               sd_event_add_signal(state.event, nullptr, SIGTERM, nullptr, nullptr) >= 0 &&
               sd_event_add_signal(state.event, nullptr, SIGINT, nullptr, nullptr) >= 0) {
        result = Serve(state, bus);
    }
    // Locks still held at the end are dropped without a release line in the log. Their sources go
    // before the loop they belong to.
    for (auto& [watch, why] : state.locks) sd_event_source_disable_unref(watch);
    state.locks.clear();
    // The connection and the loop may still be null here after a failed start; both calls accept
    // that.
    sd_bus_flush_close_unref(bus);
    sd_event_unref(state.event);
    // Comes last so the flush above still has a daemon to talk to.
    StopBusDaemon(daemon);
    return result;
}
