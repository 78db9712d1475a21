#include "host/overlays/session_banner.h"

#include "platform/mutex.h"

namespace vorlyn::sessionbanner {

namespace {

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
