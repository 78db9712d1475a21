/*
 * Copies the device ID or the access code to the clipboard and shows the result through the status
 * line and a mark that clears itself. Both copies run through Copy, which writes, reports, sets
 * the mark, redraws and posts the reset, in that order.
 */
#include "app/dashboard/id_code_actions.h"

#include "app/ui/text.h"
#include "platform/clipboard.h"
#include "platform/main_queue.h"

namespace vorlyn::app {

// Kept apart from the class so that a posted reset can reach it without touching the actions
// object. It holds its own redraw hook for the same reason.
struct IdAndCodeActions::Marks {
    bool id = false;
    bool accessCode = false;
    std::function<void()> redraw;
};

IdAndCodeActions::IdAndCodeActions(DashboardSurface surface, platform::Clipboard& clipboard,
                                   platform::MainQueue& queue, std::function<std::string()> deviceId,
                                   AccessCodeSource accessCode)
    : surface_(std::move(surface)),
      clipboard_(clipboard),
      queue_(queue),
      deviceId_(std::move(deviceId)),
      accessCode_(std::move(accessCode)),
      marks_(std::make_shared<Marks>()) {
    // Taken from surface_, because the parameter surface has been moved from by now.
    marks_->redraw = surface_.redraw;
}

IdAndCodeActions::~IdAndCodeActions() = default;

void IdAndCodeActions::OnCopyId() {
    const std::string id = deviceId_ ? deviceId_() : std::string();
    Copy(std::string(ui::ValidUtf8OrEmpty(id)), "Device ID copied to the clipboard.", Mark::Id);
}

void IdAndCodeActions::OnCopyAccessCode() {
    const std::string code = accessCode_.current ? accessCode_.current() : std::string();
    Copy(code, "Access code copied to the clipboard.", Mark::AccessCode);
}

void IdAndCodeActions::OnRefreshAccessCode() {
    if (accessCode_.regenerate) accessCode_.regenerate();
    surface_.SetStatusLine("New access code generated.");
    surface_.Redraw();
}

bool IdAndCodeActions::IdCopiedRecently() const { return marks_->id; }

bool IdAndCodeActions::AccessCodeCopiedRecently() const { return marks_->accessCode; }

void IdAndCodeActions::Copy(const std::string& text, std::string_view status, Mark mark) {
    // The write replaces everything the clipboard held. A refused write is not reported as a copy.
    if (!clipboard_.WriteText(text)) {
        surface_.SetStatusLine("The clipboard could not be written.");
        surface_.Redraw();
        return;
    }
    surface_.SetStatusLine(status);
    // A pointer to member lets one reset lambda clear either flag.
    bool Marks::*flag = mark == Mark::Id ? &Marks::id : &Marks::accessCode;
    marks_.get()->*flag = true;
    surface_.Redraw();
    // Each copy clears the mark on its own; a later copy does not push an earlier reset back.
    queue_.PostAfter(kCopiedMarkTime, [weak = std::weak_ptr<Marks>(marks_), flag] {
        // The lock keeps the marks alive until the lambda ends, even if the redraw destroys the
        // actions.
        const std::shared_ptr<Marks> marks = weak.lock();
        if (!marks) return;
        // With copies at 0 and 1000 ms, the reset at 1500 ms clears the mark, and the one at 2500
        // ms finds it already clear and just redraws.
        marks.get()->*flag = false;
        if (marks->redraw) marks->redraw();
    });
}

}  // namespace vorlyn::app
