#include "host/overlays/session_banner.h"

#include <set>
#include <vector>

#include "platform/mutex.h"

namespace vorlyn::sessionbanner {

namespace {

struct RecordingViewers {
    vorlyn::Mutex mutex;
    std::set<std::uint64_t> ids VORLYN_GUARDED_BY(mutex);
};

// Connection threads may still report while the process exits.
RecordingViewers& Recording() {
    static auto* const viewers = new RecordingViewers();
    return *viewers;
}

struct Viewers {
    Mutex mutex;
    std::vector<BannerViewer> list VORLYN_GUARDED_BY(mutex);
};

Viewers& Shown() {
    static auto* viewers = new Viewers();
    return *viewers;
}

}  // namespace

std::vector<std::uint32_t> WindowIds() { return {}; }

void SetRecording(std::uint64_t viewerId, bool recording) {
    RecordingViewers& viewers = Recording();
    vorlyn::MutexLock lock(viewers.mutex);
    if (recording) {
        viewers.ids.insert(viewerId);
    } else {
        viewers.ids.erase(viewerId);
    }
}

bool IsRecording(std::uint64_t viewerId) {
    RecordingViewers& viewers = Recording();
    vorlyn::MutexLock lock(viewers.mutex);
    return viewers.ids.contains(viewerId);
}

void ViewerConnected(int socket, const std::string& name, bool viewOnly) {
    Viewers& viewers = Shown();
    MutexLock lock(viewers.mutex);
    viewers.list.push_back({socket, name, viewOnly});
}

void ViewerDisconnected(int socket) {
    Viewers& viewers = Shown();
    MutexLock lock(viewers.mutex);
    std::erase_if(viewers.list, [socket](const BannerViewer& viewer) { return viewer.socket == socket; });
}

std::vector<BannerViewer> ConnectedViewers() {
    Viewers& viewers = Shown();
    MutexLock lock(viewers.mutex);
    return viewers.list;
}

}  // namespace vorlyn::sessionbanner
