#pragma once

// This machine's ID and the one-time access code on the dashboard: copying either to the clipboard, with a brief
// "copied" mark that the painters show on its copy button, and making a new access code. Main thread only.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/dashboard/dashboard_surface.h"

namespace vorlyn::platform {
class Clipboard;
class MainQueue;
}  // namespace vorlyn::platform

namespace vorlyn::app {

// The holder of the access code: the current one (made on first use) and a fresh one in its place.
struct AccessCodeSource {
    std::function<std::string()> current;
    std::function<void()> regenerate;
};

class IdAndCodeActions {
public:
    static constexpr std::chrono::milliseconds kCopiedMarkTime{1500};

    // `deviceId` gives this machine's ID as plain digits; the mark's resets are posted to `queue`. The clipboard and
    // the queue outlive the actions.
    IdAndCodeActions(DashboardSurface surface, platform::Clipboard& clipboard, platform::MainQueue& queue,
                     std::function<std::string()> deviceId, AccessCodeSource accessCode);
    ~IdAndCodeActions();
    IdAndCodeActions(const IdAndCodeActions&) = delete;
    IdAndCodeActions& operator=(const IdAndCodeActions&) = delete;

    void OnCopyId();
    void OnCopyAccessCode();
    void OnRefreshAccessCode();

    // What the copy buttons show: set by a copy, cleared kCopiedMarkTime after the earliest copy whose reset is due.
    bool IdCopiedRecently() const;
    bool AccessCodeCopiedRecently() const;

private:
    struct Marks;
    enum class Mark { Id, AccessCode };

    void Copy(const std::string& text, std::string_view status, Mark mark);

    DashboardSurface surface_;
    platform::Clipboard& clipboard_;
    platform::MainQueue& queue_;
    std::function<std::string()> deviceId_;
    AccessCodeSource accessCode_;
    // Shared with the posted resets, which hold it weakly: a reset due after the actions are gone does nothing.
    std::shared_ptr<Marks> marks_;
};

}  // namespace vorlyn::app
