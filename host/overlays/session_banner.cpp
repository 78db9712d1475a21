/*
 * Keeps the connected viewers and the recording marks in one process-wide state behind a mutex and
 * derives the banner's text from a copy of them. A report changes the state under the lock,
 * releases it and then posts a refresh, and the display reads the viewers back on the main queue.
 * The lock must be released before PostRefresh, which takes the same mutex through Display().
 */
#include "host/overlays/session_banner.h"

#include <map>
#include <set>
#include <utility>

#include "foundation/display_text.h"
#include "managed/machine_client.h"
#include "platform/main_queue.h"
#include "platform/mutex.h"

namespace vorlyn::sessionbanner {

namespace {

struct Entry {
    std::string name;
    bool viewOnly = false;
};

// Connection threads may still report while the process exits.
struct State {
    vorlyn::Mutex mutex;
    std::map<std::uint64_t, Entry> viewers VORLYN_GUARDED_BY(mutex);
    // Kept apart from the viewers, so it can hold an id that has no viewer entry.
    std::set<std::uint64_t> recording VORLYN_GUARDED_BY(mutex);
    std::shared_ptr<BannerDisplay> display VORLYN_GUARDED_BY(mutex);
};

// Never deleted, so the mutex and the maps stay valid for a report that comes during exit.
State& TheState() {
    static auto* const state = new State();
    return *state;
}

// Returns a shared copy, which keeps the display alive during a call made without the lock.
std::shared_ptr<BannerDisplay> Display() {
    State& state = TheState();
    vorlyn::MutexLock lock(state.mutex);
    return state.display;
}

// Nothing is queued while no display is installed (a headless process).
void PostRefresh(bool expand) {
    if (!Display()) return;
    // The display is looked up again when the task runs, because it may have been replaced or
    // removed since the post.
    platform::MainQueue::Instance().Post([expand] {
        if (const auto display = Display()) display->Refresh(expand);
    });
}

}  // namespace

std::vector<std::uint32_t> WindowIds() { return {}; }

void ViewerConnected(int socket, const std::string& name, bool viewOnly) {
    if (machineclient::LoginWindow()) return;
    State& state = TheState();
    {
        vorlyn::MutexLock lock(state.mutex);
        const auto id = static_cast<std::uint64_t>(socket);
        state.viewers[id] = Entry{DisplayText(name), viewOnly};
        // A socket number can be reused: without this, a new viewer on socket 12 would inherit the
        // recording mark of the last one.
        state.recording.erase(id);
    }
    PostRefresh(true);
}

void ViewerDisconnected(int socket) {
    State& state = TheState();
    {
        vorlyn::MutexLock lock(state.mutex);
        const auto id = static_cast<std::uint64_t>(socket);
        state.recording.erase(id);
        // An unknown socket, such as one reported in the login window, causes no refresh, though
        // its recording mark is already gone.
        if (state.viewers.erase(id) == 0) return;
    }
    PostRefresh(false);
}

std::vector<BannerViewer> ConnectedViewers() {
    State& state = TheState();
    vorlyn::MutexLock lock(state.mutex);
    std::vector<BannerViewer> viewers;
    for (const auto& [id, entry] : state.viewers) {
        viewers.push_back({static_cast<int>(id), entry.name, entry.viewOnly, state.recording.contains(id)});
    }
    return viewers;
}

// The mark is stored even for an id without a viewer, so IsRecording answers for it, but only a
// listed viewer causes a refresh.
void SetRecording(std::uint64_t viewerId, bool recording) {
    State& state = TheState();
    {
        vorlyn::MutexLock lock(state.mutex);
        if (recording) {
            state.recording.insert(viewerId);
        } else {
            state.recording.erase(viewerId);
        }
        if (!state.viewers.contains(viewerId)) return;
    }
    PostRefresh(recording);
}

bool IsRecording(std::uint64_t viewerId) {
    State& state = TheState();
    vorlyn::MutexLock lock(state.mutex);
    return state.recording.contains(viewerId);
}

// Recording outranks the number of viewers: with three viewers of whom the second records, the
// text names the second. Among several recorders the first in the list wins, which is the lowest
// socket in a list from ConnectedViewers.
std::optional<BannerText> ChooseText(const std::vector<BannerViewer>& viewers) {
    if (viewers.empty()) return std::nullopt;
    for (const BannerViewer& viewer : viewers) {
        if (viewer.recording) {
            return BannerText{"Screen is being recorded", viewer.name.empty() ? "Remote technician" : viewer.name,
                              true};
        }
    }
    if (viewers.size() == 1) {
        const BannerViewer& viewer = viewers.front();
        std::string sub = viewer.name.empty() ? "unknown peer" : viewer.name;
        if (viewer.viewOnly) sub += "  \u00B7  view only";
        return BannerText{"Someone is viewing this screen", std::move(sub), false};
    }
    return BannerText{std::to_string(viewers.size()) + " people are viewing this screen", "Remote session active",
                      false};
}

void SetBannerDisplay(std::shared_ptr<BannerDisplay> display) {
    {
        State& state = TheState();
        vorlyn::MutexLock lock(state.mutex);
        state.display = std::move(display);
    }
    // Runs after the lock's block has ended; when the display was removed it finds none and queues
    // nothing.
    PostRefresh(false);
}

void RequestRedraw() {
    if (!Display()) return;
    platform::MainQueue::Instance().Post([] {
        if (const auto display = Display()) display->Redraw();
    });
}

}  // namespace vorlyn::sessionbanner
