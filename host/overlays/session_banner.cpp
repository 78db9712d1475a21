#include "host/overlays/session_banner.h"

#include <set>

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

}  // namespace vorlyn::sessionbanner
