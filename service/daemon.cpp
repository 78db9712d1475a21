#include "service/daemon.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "managed/control/reply_codes.h"
#include "managed/control/trust.h"
#include "managed/controller/controller.h"
#include "managed/machine/store.h"
#include "managed/machine_service.h"
#include "platform/paths.h"
#include "platform/systemd/service_notify.h"
#include "platform/unique_fd.h"
#include "service/account_transport.h"
#include "service/control_socket.h"
#include "service/service_state.h"
#include "service/user_worker.h"
#include "service/workers.h"

namespace vorlyn::service {
namespace {

// SIGTERM and SIGINT, blocked in every thread of the service, arrive on the returned descriptor.
platform::UniqueFd StopSignals() {
    sigset_t signals;
    ::sigemptyset(&signals);
    ::sigaddset(&signals, SIGTERM);
    ::sigaddset(&signals, SIGINT);
    if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return platform::UniqueFd(-1);
    return platform::UniqueFd(::signalfd(-1, &signals, SFD_CLOEXEC));
}

// The two worker threads, joined when the service stops.
class Workers {
public:
    explicit Workers(ServiceState& state) : state_(state) {}
    ~Workers() { Stop(); }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    bool Start() {
        try {
            retry_ = std::thread(RunRetries, std::ref(state_));
            keepAwake_ = std::thread(RunKeepAwake, std::ref(state_));
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    // Both end within a second; the keep-awake thread releases its inhibitor as it ends.
    void Stop() {
        RequestStop(state_);
        if (retry_.joinable()) retry_.join();
        if (keepAwake_.joinable()) keepAwake_.join();
    }

private:
    ServiceState& state_;
    std::thread retry_;
    std::thread keepAwake_;
};

// The service keeps no log of its own: a start that fails says why on standard error, which the service
// manager keeps in the journal.
int StartFailed(std::string_view why, int code) {
    std::fprintf(stderr, "VorlYnRemoteService: %.*s\n", static_cast<int>(why.size()), why.data());
    return code;
}

int Serve(ServiceState& state, int stopFd) {
    std::expected<platform::UniqueFd, int> listener = ListenOnControlSocket();
    if (!listener) {
        return StartFailed("cannot listen on the control socket " + machine::SocketPath().string() +
                               " (its folder must be root's and writable by nobody else)",
                           listener.error());
    }

    Workers workers(state);
    if (!workers.Start()) return StartFailed("cannot start its worker threads", machine::kReplyIoError);
    platform::NotifyServiceReady();
    const int code = AcceptConnections(listener->get(), stopFd, state);

    // In order: no new connections, the service manager told, the workers and the inhibitor gone.
    RequestStop(state);
    { const platform::UniqueFd closed(std::move(*listener)); }
    ::unlink(machine::SocketPath().c_str());
    platform::NotifyServiceStopping();
    workers.Stop();
    return code;
}

}  // namespace

int RunService() {
    ::umask(077);
    const platform::UniqueFd stopFd = StopSignals();
    if (stopFd.get() < 0) return StartFailed("cannot watch for its stop signals", machine::kReplyIoError);

    machine::Store store(machine::Directory(), 0, platform::MachineRoot());
    if (!store.Ready()) {
        return StartFailed("cannot prepare the machine folder " + machine::Directory().string(),
                           machine::kReplyIoError);
    }
    // The controller's transport is made before the state that owns the stop flag it must watch.
    const std::atomic<bool>* cancel = nullptr;
    machine::Controller controller(
        store, kReportedPlatform,
        [&cancel](bool enrol, const std::string& token, const std::string& body) {
            return PostToAccountServer(enrol, token, body, *cancel);
        },
        false);
    ServiceState state(controller);
    cancel = &state.stopRequested;
    state.startUserWorker = StartUserWorker;

    const int code = Serve(state, stopFd.get());
    // A connection still being served (each is bounded by its request deadline and its 30 s time-outs) is
    // abandoned: the process ends under it rather than taking the controller and the store away from it.
    if (state.connections.Open() != 0) std::_Exit(code);
    return code;
}

}  // namespace vorlyn::service
