// The panel's process-wide tables and the application's side of it: attaching a session's file client, opening
// and closing its panel, and which session the view shows.

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "filexfer/panel/panel_internal.h"
#include "filexfer/panel/panel_model.h"
#include "platform/main_queue.h"
#include "platform/mutex.h"
#include "platform/ui/application.h"

namespace vorlyn::files {

namespace {

struct Attachment {
    std::shared_ptr<fx::FileXferClient> client;
    std::wstring peerName;
};

// The only table that threads other than the main one touch. The lock is never held while the client, the view
// or the relayout function is called.
struct Attachments {
    vorlyn::Mutex mutex;
    // Reached only under the mutex, as a session may be attached or detached off the main thread.
    std::map<std::uint64_t, Attachment> sessions VORLYN_GUARDED_BY(mutex);
};

// Never destroyed: receive loops may still detach while the process exits.
Attachments& AttachmentTable() {
    static Attachments* table = new Attachments();
    return *table;
}

std::optional<Attachment> AttachmentFor(std::uint64_t session) {
    Attachments& table = AttachmentTable();
    vorlyn::MutexLock lock(table.mutex);
    const auto found = table.sessions.find(session);
    if (found == table.sessions.end()) return std::nullopt;
    // Returns a copy, whose shared pointer keeps the client alive after the lock is released.
    return found->second;
}

// The main thread's globals; the view's hooks and the relayout function are main-thread state too.
struct MainState {
    // Elements of a std::map stay at their address when others come and go, so a State pointer
    // holds until its own session is erased.
    std::map<std::uint64_t, State> states;
    // By peer name: the left pane's path, then the right one's.
    std::map<std::wstring, std::pair<std::wstring, std::wstring>> remembered;
    std::function<void()> relayout;
    ViewHooks hooks;
    // 0 when no session is shown.
    std::uint64_t shown = 0;
};

// Has no lock, so it is for the main thread only; other threads get here through OnMain.
MainState& Main() {
    static MainState* state = new MainState();
    return *state;
}

// Directly on the main thread, else through the main queue.
void OnMain(std::function<void()> block) {
    if (platform::ui::Application::IsMainThread()) {
        block();
    } else {
        platform::MainQueue::Instance().Post(std::move(block));
    }
}

}  // namespace

namespace detail {

std::map<std::uint64_t, State>& States() { return Main().states; }

std::map<std::wstring, std::pair<std::wstring, std::wstring>>& RememberedPaths() { return Main().remembered; }

// Finds the session by the state's address, so it must be given the table's own object; a copy
// gives 0.
std::uint64_t SessionOf(const State& state) {
    for (const auto& [id, candidate] : States()) {
        if (&candidate == &state) return id;
    }
    return 0;
}

// Does nothing until SetViewHooks has set the hook; the helpers below have the same kind of
// fallback.
void Redraw() {
    if (Main().hooks.redraw) Main().hooks.redraw();
}

void HideEdit() {
    if (Main().hooks.hideEdit) Main().hooks.hideEdit();
}

std::int32_t VisibleRows() { return Main().hooks.visibleRows ? Main().hooks.visibleRows() : 0; }

std::wstring EditText(const std::wstring& fallback) {
    return Main().hooks.editText ? Main().hooks.editText() : fallback;
}

void Relayout() {
    if (Main().relayout) Main().relayout();
}

}  // namespace detail

void SetViewHooks(ViewHooks hooks) { Main().hooks = std::move(hooks); }

// The first opening creates the session's state and lists both panes. Closing keeps the state, so
// that reopening finds the panel as it was.
void Toggle(std::uint64_t session) {
    const std::optional<Attachment> attachment = AttachmentFor(session);
    if (!attachment) return;
    auto& states = detail::States();
    auto found = states.find(session);
    if (found == states.end()) {
        State state;
        state.peerName = attachment->peerName;
        const auto& remembered = detail::RememberedPaths();
        if (const auto paths = remembered.find(state.peerName);
            !state.peerName.empty() && paths != remembered.end()) {
            state.panes[0].path = paths->second.first;
            state.panes[1].path = paths->second.second;
        }
        // The state enters the table before the refreshes, which are given only the session id to
        // find it by.
        found = states.emplace(session, std::move(state)).first;
        detail::Refresh(session, 0);
        detail::Refresh(session, 1);
    }
    found->second.open = !found->second.open;
    if (!found->second.open) detail::HideEdit();
}

void AttachClient(std::uint64_t session, std::shared_ptr<fx::FileXferClient> client, std::wstring peerName,
                  std::function<void(bool paused)> pause) {
    if (!client) return;
    // The client keeps the callback made from this, so a shared pointer in it would make the
    // client own itself and never be freed.
    const std::weak_ptr<fx::FileXferClient> weak = client;
    // The callbacks are set before the client enters the table, so whoever finds it there finds it
    // ready.
    client->SetUi([](fx::FileXferClient::Task task) { platform::MainQueue::Instance().Post(std::move(task)); },
                  [session, weak](std::uint64_t job, std::wstring target, bool targetIsRemote) {
                      detail::AskConflict(session, weak, job, target, targetIsRemote);
                  },
                  std::move(pause));
    // Declared outside the locked block so that an earlier client of this session is let go after
    // the lock is released, not under it.
    Attachment replaced;
    {
        Attachments& table = AttachmentTable();
        vorlyn::MutexLock lock(table.mutex);
        Attachment& slot = table.sessions[session];
        replaced = std::exchange(slot, Attachment{std::move(client), std::move(peerName)});
    }
    OnMain([] { detail::Relayout(); });
}

void DetachClient(std::uint64_t session) {
    // Outlives the lock for the same reason as `replaced` above.
    Attachment released;
    {
        Attachments& table = AttachmentTable();
        vorlyn::MutexLock lock(table.mutex);
        if (const auto found = table.sessions.find(session); found != table.sessions.end()) {
            released = std::move(found->second);
            table.sessions.erase(found);
        }
    }
    OnMain([session] {
        // Pointers from StateFor for this session are dead from here on. The erase runs on the
        // main thread, where those pointers are used.
        detail::States().erase(session);
        if (Main().shown == session) {
            Main().shown = 0;
            detail::HideEdit();
        }
        detail::Relayout();
    });
}

void SetRelayout(std::function<void()> relayout) { Main().relayout = std::move(relayout); }

bool Available(std::uint64_t session) { return AttachmentFor(session).has_value(); }

bool IsOpenFor(std::uint64_t session) {
    const State* state = StateFor(session);
    return state != nullptr && state->open;
}

// Half the window but at least 560, and never wider than the window: 1600 gives 800, 1000 gives
// 560, 400 gives 400.
double DockWidth(double windowWidth) { return std::min(windowWidth, std::max(windowWidth * 0.5, 560.0)); }

std::uint64_t ShownId() { return Main().shown; }

void SetShownId(std::uint64_t session) { Main().shown = session; }

// Null until the panel is first opened, and again after the session is detached.
State* StateFor(std::uint64_t session) {
    auto& states = detail::States();
    const auto found = states.find(session);
    return found == states.end() ? nullptr : &found->second;
}

std::shared_ptr<fx::FileXferClient> ClientFor(std::uint64_t session) {
    std::optional<Attachment> attachment = AttachmentFor(session);
    // Moves out of the local copy; the table keeps its own reference.
    return attachment ? std::move(attachment->client) : nullptr;
}

double Now() {
    // The steady clock does not jump when the system time is set, so toasts last as long as
    // intended. Only differences between two values mean anything.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace vorlyn::files
