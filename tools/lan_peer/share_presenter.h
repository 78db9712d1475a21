#pragma once

// For tests only: a meeting member that presents its screen ("--present") as the meeting room's guest does. Once
// seated it wants to present and asks the host (control 1243 with 1; the host decides). The process's screen sharer
// then shares the X display named by DISPLAY exactly while the host's roster names this member the presenter and
// the wish stands, and stops otherwise. Reports "share asked", "sharing" each time the sharer starts, and "share
// stopped" when the sharer fails, which withdraws the wish (1243 with 0).

#include <memory>

namespace vorlyn {
class ViewerSession;
}

namespace vorlyn::lanpeer {

class SharePresenter {
public:
    explicit SharePresenter(std::shared_ptr<ViewerSession> session) : session_(std::move(session)) {}
    // Stops the sharer.
    ~SharePresenter();
    SharePresenter(const SharePresenter&) = delete;
    SharePresenter& operator=(const SharePresenter&) = delete;

    // Asks once, then starts or stops the sharer as the session's flags say; the owner calls it on the main thread.
    void Poll();

private:
    const std::shared_ptr<ViewerSession> session_;
    bool asked_ = false;
};

}  // namespace vorlyn::lanpeer
