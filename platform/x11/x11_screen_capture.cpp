/*
 * Lists displays and top-level windows, and runs capture streams with the X work of each on a
 * thread of its own. A stream object posts commands to the StreamCore it shares with its thread
 * and wakes it. Run executes them against the capture session, steps the session, hands samples
 * and failures to the handlers, then sleeps in poll() until there is more to do. Content listings
 * go through the backend's serial TaskThread instead. Either thread may see its owner destroyed
 * from inside a callback, so both hold their state by shared pointer and are then detached, not
 * joined.
 */
#include "platform/x11/x11_screen_capture.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/x11/x11_composite_capture.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_displays.h"
#include "platform/x11/x11_stream_capture.h"

namespace vorlyn::platform {

namespace {

constexpr std::uint32_t kScreenCaptureMaxSide = 16384;
// Far beyond any real desktop; a longer list is not trusted.
constexpr unsigned int kMaxTopLevelWindows = 65536;
// A window manager's frame holds its client and a few decorations.
constexpr unsigned int kMaxFrameChildren = 64;

// Serial tasks on one thread of the backend's own. Tasks still queued at destruction run before it ends; a
// task that destroys its own TaskThread lets the thread finish the queue on its own.
class TaskThread {
public:
    // The thread gets its own reference to the state, so the queue and its mutex outlive the
    // object when the destructor detaches.
    TaskThread() : state_(std::make_shared<State>()) {
        thread_ = std::thread([state = state_] { Run(*state); });
    }

    ~TaskThread() {
        {
            std::lock_guard lock(state_->mutex);
            state_->closing = true;
        }
        state_->wake.notify_one();
        // True when a task released the last reference to the owner; joining here would make the
        // thread wait for itself.
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }

    void Post(std::function<void()> task) {
        {
            std::lock_guard lock(state_->mutex);
            state_->tasks.push_back(std::move(task));
        }
        state_->wake.notify_one();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> tasks;
        bool closing = false;
    };

    static void Run(State& state) {
        std::unique_lock lock(state.mutex);
        while (true) {
            state.wake.wait(lock, [&] { return state.closing || !state.tasks.empty(); });
            // An empty queue gets past the wait only when closing. With three tasks queued at
            // destruction, three passes run them without sleeping and the fourth ends the thread.
            if (state.tasks.empty()) return;
            {
                std::function<void()> task = std::move(state.tasks.front());
                state.tasks.pop_front();
                // Unlocked while the task runs, because a task may Post another or destroy the
                // TaskThread, and both take this mutex.
                lock.unlock();
                task();
                // Destroyed before relocking: releasing what it captured may destroy the backend.
            }
            lock.lock();
        }
    }

    std::shared_ptr<State> state_;
    std::thread thread_;
};

// Wakes a thread waiting in poll() from any thread.
class Wakeup {
public:
    Wakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Wakeup() {
        if (fd_ >= 0) ::close(fd_);
    }
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void Notify() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof one);
    }
    // One read takes the whole count and sets it back to zero, so five Notify calls before it make
    // one wake. The descriptor is non-blocking: draining it with nothing pending returns at once.
    void Drain() const {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(fd_, &count, sizeof count);
    }

private:
    int fd_;
};

// _NET_WM_PID of `window`; 0 when it has none.
std::uint32_t WindowProcessId(Display* display, Window window, Atom pidAtom) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // The length 1 asks for one 32-bit unit. A window without the property gives the type None,
    // and one that has vanished a failed status; both end as 0 below.
    const int status = XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                          &remaining, &data);
    std::unique_ptr<unsigned char, decltype(&XFree)> owned(data, &XFree);
    if (status != Success || type != XA_CARDINAL || format != 32 || items != 1 || data == nullptr) return 0;
    // Xlib hands 32-bit items over as longs.
    unsigned long pid = 0;
    std::memcpy(&pid, data, sizeof pid);
    return pid <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(pid) : 0;
}

// The process owning a top-level window: its own _NET_WM_PID, else that of a window it frames (a window
// manager's frame holds the client one level down).
std::uint32_t TopLevelProcessId(Display* display, Window window, Atom pidAtom) {
    if (const std::uint32_t pid = WindowProcessId(display, window, pidAtom); pid != 0) return pid;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    const Status listed = XQueryTree(display, window, &root, &parent, &children, &count);
    std::unique_ptr<Window, decltype(&XFree)> owned(children, &XFree);
    // A window with more than 64 children is given no process, which spares a round trip to the
    // server for each child.
    if (!listed || children == nullptr || count > kMaxFrameChildren) return 0;
    for (unsigned int i = 0; i < count; ++i) {
        if (const std::uint32_t pid = WindowProcessId(display, children[i], pidAtom); pid != 0) return pid;
    }
    return 0;
}

// The top-level windows of the display named by DISPLAY, back to front, mapped or not: a window's id holds from its
// creation, so a window left out before it is first mapped (the camera card) is never seen.
std::optional<std::vector<ShareableWindow>> ListTopLevelWindows(std::string& error) {
    std::unique_ptr<X11Connection> connection = X11Connection::OpenFromEnvironment();
    if (!connection) {
        error = "Cannot open the X display";
        return std::nullopt;
    }
    Display* display = connection->display();
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    const Status listed = XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    std::unique_ptr<Window, decltype(&XFree)> owned(children, &XFree);
    // A null list with a count of 0 is a root window without children and gives an empty result,
    // not an error.
    if (!listed || connection->Lost() || (children == nullptr && count != 0) || count > kMaxTopLevelWindows) {
        error = "Cannot read the window list";
        return std::nullopt;
    }
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    std::vector<ShareableWindow> windows;
    for (unsigned int i = 0; i < count; ++i) {
        // A window may vanish between the two requests; the failed request is only counted.
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
        // InputOnly windows have no pixels, so there is nothing of them to capture.
        if (attributes.c_class != InputOutput) continue;
        if (children[i] > std::numeric_limits<std::uint32_t>::max()) continue;
        windows.push_back(ShareableWindow{.windowId = static_cast<std::uint32_t>(children[i]),
                                          .processId = TopLevelProcessId(display, children[i], pidAtom)});
    }
    // Requests on a lost connection fail just like those on a vanished window, so without this
    // check a list cut short would pass as complete.
    if (connection->Lost()) {
        error = "The connection to the X server was lost";
        return std::nullopt;
    }
    return windows;
}

// What the stream's thread shares with the stream object; it outlives the object when the object is destroyed
// from inside one of its own handlers.
struct StreamCore {
    enum class CommandKind { Start, Stop, UpdateFilter };
    struct Command {
        CommandKind kind;
        CaptureCompletion done;
        ContentFilter filter;
    };

    std::string displayName;
    std::uint32_t displayId = 0;
    StreamConfiguration configuration;
    std::vector<std::uint32_t> excludedWindows;
    StreamHandlers handlers;
    std::shared_ptr<Wakeup> wakeup;

    std::mutex mutex;
    std::deque<Command> commands;
    // Guarded by the mutex, as the commands are. The stream's destructor sets it and nothing
    // clears it, so the thread may end as soon as it sees it.
    bool destroyed = false;

    void Post(Command command) {
        {
            std::lock_guard lock(mutex);
            commands.push_back(std::move(command));
        }
        wakeup->Notify();
    }

    // Runs `call` unless the stream is gone; false when it is (the thread ends). The destructor waits for a
    // call in progress, so none runs after it returns.
    template <typename Call>
    bool Deliver(Call&& call) {
        {
            // The lock ends before the call below, since a handler may post a command or destroy
            // the stream, and both take this mutex.
            std::lock_guard lock(mutex);
            if (destroyed) return false;
        }
        call();
        return true;
    }

    std::optional<std::string> Execute(Command& command, std::unique_ptr<X11StreamCapture>& session) {
        switch (command.kind) {
            case CommandKind::Start: {
                // A second Start while capturing succeeds and leaves the running session as it is.
                if (session) return std::nullopt;
                std::string error;
                // The session's callback holds the wakeup by its own shared pointer, so the
                // descriptor stays open for as long as the callback exists.
                session = X11StreamCapture::Open(displayName, displayId, configuration, excludedWindows,
                                                 [wake = wakeup] { wake->Notify(); }, error);
                if (!session) return error;
                return std::nullopt;
            }
            case CommandKind::Stop:
                session.reset();
                return std::nullopt;
            case CommandKind::UpdateFilter: {
                if (command.filter.displayId != displayId) return "A stream cannot change its display";
                // Kept even when no session is open, so that the next Start leaves these windows
                // out.
                excludedWindows = command.filter.excludedWindows;
                std::string error;
                if (session && !session->SetExcludedWindows(excludedWindows, error)) return error;
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // The thread's loop. The session is a local of it, so it is opened, stepped and closed on this
    // one thread and needs no lock; returning from any point closes it.
    void Run() {
        std::unique_ptr<X11StreamCapture> session;
        while (true) {
            std::deque<Command> pending;
            {
                std::lock_guard lock(mutex);
                // Commands still queued when the stream is destroyed are dropped here, and their
                // completions are not called.
                if (destroyed) return;
                // Taken as a batch under the lock and executed without it, so a completion can
                // post further commands; those wait for the next pass.
                pending.swap(commands);
            }
            for (Command& command : pending) {
                std::optional<std::string> result = Execute(command, session);
                if (!Deliver([&] {
                        if (command.done) command.done(std::move(result));
                    })) {
                    return;
                }
            }
            if (session) {
                X11CaptureSession::Outcome outcome = session->Step();
                if (outcome.failure) {
                    // Closed before the handler hears of the failure. The loop goes on without a
                    // session, and a later Start opens a new one.
                    session.reset();
                    if (!Deliver([&] {
                            if (handlers.stopped) handlers.stopped(std::move(*outcome.failure));
                        })) {
                        return;
                    }
                } else if (outcome.sample) {
                    if (!Deliver([&] {
                            if (handlers.sample) handlers.sample(std::move(*outcome.sample));
                        })) {
                        return;
                    }
                }
            }
            // poll() ignores a negative descriptor, so without a session the thread sleeps with no
            // timeout until a command or the destructor wakes it. With one, the session's own
            // timeout also ends the wait.
            pollfd fds[2] = {{.fd = wakeup->fd(), .events = POLLIN, .revents = 0},
                             {.fd = session ? session->fd() : -1, .events = POLLIN, .revents = 0}};
            // A wait interrupted by a signal (EINTR) is no failure: it falls through to the next
            // pass, which looks at commands and session again.
            if (::poll(fds, 2, session ? session->TimeoutMs() : -1) < 0 && errno != EINTR) {
                // Only a broken descriptor gets here: give the session up, keep serving commands.
                if (!session) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                session.reset();
                if (!Deliver([&] {
                        if (handlers.stopped) handlers.stopped("The capture thread cannot wait for the X server");
                    })) {
                    return;
                }
                continue;
            }
            // Drained before the commands are looked at again. Post queues first and notifies
            // second, so a command arriving after this read leaves the descriptor readable and the
            // next poll() returns at once; draining after the queue was emptied could lose that
            // wake.
            if (fds[0].revents != 0) wakeup->Drain();
        }
    }
};

class X11CaptureStream final : public CaptureStream {
public:
    explicit X11CaptureStream(std::shared_ptr<StreamCore> core) : core_(std::move(core)) {
        thread_ = std::thread([core = core_] { core->Run(); });
    }

    ~X11CaptureStream() override {
        {
            std::lock_guard lock(core_->mutex);
            core_->destroyed = true;
        }
        core_->wakeup->Notify();
        // Destroyed from inside a handler, the stream cannot wait for its own thread. The thread
        // goes on with its own reference to the core and ends when it next sees `destroyed`.
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }

    void Start(CaptureCompletion done) override { core_->Post({StreamCore::CommandKind::Start, std::move(done), {}}); }
    void Stop(CaptureCompletion done) override { core_->Post({StreamCore::CommandKind::Stop, std::move(done), {}}); }
    void UpdateFilter(ContentFilter filter, CaptureCompletion done) override {
        core_->Post({StreamCore::CommandKind::UpdateFilter, std::move(done), std::move(filter)});
    }

private:
    std::shared_ptr<StreamCore> core_;
    std::thread thread_;
};

class X11ScreenCaptureBackend final : public ScreenCaptureBackend {
public:
    bool CaptureAllowed() override { return ScreenCaptureAvailable(); }
    std::optional<X11DisplayList> ListDisplays() override { return platform::ListDisplays(); }
    std::optional<std::pair<double, double>> PointerLocation() override { return platform::PointerLocation(); }
    bool SupportsWindowExclusion() const override {
        const std::optional<std::string> displayName = DisplayNameFromEnvironment();
        return displayName && CompositeCaptureAvailable(*displayName);
    }

    void GetShareableContent(
        std::function<void(std::optional<ShareableContent> content, std::string error)> done) override {
        // The task captures `done` and nothing of the backend, so it can still finish when it is
        // `done` itself that releases the backend. `done` is called on the task thread, one
        // listing after another.
        tasks_.Post([done = std::move(done)] {
            std::string error;
            const std::optional<X11DisplayList> displays = platform::ListDisplays();
            if (!displays) {
                done(std::nullopt, "Cannot read the display list");
                return;
            }
            std::optional<std::vector<ShareableWindow>> windows = ListTopLevelWindows(error);
            if (!windows) {
                done(std::nullopt, error);
                return;
            }
            ShareableContent content;
            for (const X11Monitor& monitor : displays->monitors) {
                content.displays.push_back(
                    ShareableDisplay{.displayId = monitor.id, .width = monitor.width, .height = monitor.height});
            }
            content.windows = std::move(*windows);
            done(std::move(content), {});
        });
    }

    std::unique_ptr<CaptureStream> CreateStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                                StreamHandlers handlers, std::string& error) override {
        // Both sides zero pass, but one alone is refused: 0x0 and 1920x1080 are accepted, 1920x0
        // and 16385x1080 are not.
        if ((configuration.width == 0) != (configuration.height == 0) || configuration.width > kScreenCaptureMaxSide ||
            configuration.height > kScreenCaptureMaxSide) {
            error = "Unusable stream size " + std::to_string(configuration.width) + "x" +
                    std::to_string(configuration.height);
            return nullptr;
        }
        std::optional<std::string> displayName = DisplayNameFromEnvironment();
        const std::optional<X11DisplayList> displays = platform::ListDisplays();
        if (!displayName || !displays) {
            error = "Cannot read the display list";
            return nullptr;
        }
        // An unknown id fails here with a message instead of at Start. The monitor may still go
        // away in between, so Start reports errors of its own through its completion.
        if (std::ranges::find(displays->monitors, filter.displayId, &X11Monitor::id) == displays->monitors.end()) {
            error = "There is no display " + std::to_string(filter.displayId);
            return nullptr;
        }
        auto core = std::make_shared<StreamCore>();
        core->wakeup = std::make_shared<Wakeup>();
        if (!core->wakeup->valid()) {
            error = "Cannot create the stream's wakeup descriptor";
            return nullptr;
        }
        core->displayName = std::move(*displayName);
        core->displayId = filter.displayId;
        core->excludedWindows = filter.excludedWindows;
        core->configuration = configuration;
        core->handlers = std::move(handlers);
        // This starts the stream's thread but opens no session; the thread sleeps until the Start
        // command comes.
        return std::make_unique<X11CaptureStream>(std::move(core));
    }

private:
    TaskThread tasks_;
};

}  // namespace

std::shared_ptr<ScreenCaptureBackend> MakeX11ScreenCaptureBackend() {
    return std::make_shared<X11ScreenCaptureBackend>();
}

}  // namespace vorlyn::platform
