#pragma once

// The session's one watch thread: every 5 s it tells the host whether the session's picture is wanted at full rate
// (control 1235), and whenever the local clipboard's change counter moves it sends the new content to the host.
// Detached; ends within one poll (and one clipboard read) after the application or the session stops.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "viewer/clipboard_watch.h"
#include "viewer/viewer_session.h"

namespace vorlyn {

struct SessionWatchSeams {
    LocalClipboardWatch clipboard{};  // empty: the clipboard is not watched
    std::function<bool()> recording{};  // the session's recorder records; empty: the session's own recorder
    std::chrono::milliseconds poll{300};
    std::chrono::milliseconds visibilityInterval{5000};
};

void RunSessionWatch(const std::shared_ptr<ViewerSession>& session, SessionWatchSeams seams = {});

// The 1235 value: 1 when the tab is shown or the session is being recorded, else 0.
std::uint64_t VideoWantedValue(bool tabShown, bool recording);

}  // namespace vorlyn
