/*
 * Runs the dashboard's changes to saved devices and history as a question or sheet first, and the
 * work in its completion. The hooks do the reading, writing and reloading; this code decides their
 * order and puts the result in the status line. What a completion needs sits in one Shared object,
 * which the actions own and the completions hold weakly, so an answer that arrives after the
 * actions are destroyed finds nothing to act on. Hooks may be unset: a missing query counts as
 * empty or no selection, a missing write as a failure.
 */
#include "app/dashboard/saved_device_actions.h"

#include <utility>
#include <vector>

#include "app/dashboard/sheet.h"
#include "app/ui/text.h"
#include "foundation/logger.h"
#include "platform/main_queue.h"
#include "platform/ui/alert.h"

namespace vorlyn::app {

namespace {

constexpr const char* kDevicesFileFailure = "Could not write the saved-devices file.";

void Call(const std::function<void()>& hook) {
    if (hook) hook();
}

}  // namespace

// Everything a completion may touch lives here and not in SavedDeviceActions, because completions
// must not capture `this`. It also owns the naming sheet while that is open.
struct SavedDeviceActions::Shared {
    DashboardSurface surface;
    SavedDeviceHooks hooks;
    platform::MainQueue& queue;
    std::unique_ptr<VySheetController> sheet;

    void Status(std::string_view text) const {
        surface.SetStatusLine(text);
        surface.Redraw();
    }

    void SheetEnded(VySheetController* ended, bool ok, const std::vector<std::string>& values);
};

SavedDeviceActions::SavedDeviceActions(DashboardSurface surface, SavedDeviceHooks hooks, platform::ui::Window& window,
                                       platform::MainQueue& queue)
    : window_(window),
      shared_(std::make_shared<Shared>(Shared{std::move(surface), std::move(hooks), queue, nullptr})) {}

SavedDeviceActions::~SavedDeviceActions() = default;

VySheetController* SavedDeviceActions::OpenSheet() const { return shared_->sheet.get(); }

void SavedDeviceActions::OnClearHistory() {
    const platform::ui::AlertSpec question{
        .message = "Clear the connection history?",
        .informativeText = "The list of past connections on this computer is deleted. Saved devices are not affected.",
        .buttons = {"Clear", "Cancel"},
    };
    // The first button is "Clear", so the order of the button list decides which answer deletes.
    // The history is reloaded even when clearing failed, so the list shows what the hook now
    // returns.
    platform::ui::BeginAlertSheet(question, window_, [weak = std::weak_ptr<Shared>(shared_)](int answer) {
        const std::shared_ptr<Shared> shared = weak.lock();
        if (!shared || answer != platform::ui::kAlertFirstButtonReturn) return;
        const bool cleared = shared->hooks.clearHistory && shared->hooks.clearHistory();
        Call(shared->hooks.reloadHistory);
        shared->Status(cleared ? "Connection history cleared." : "Could not write the connection history file.");
    });
}

void SavedDeviceActions::EditAliasForTarget(const std::string& target) {
    const std::string name = target.empty() || !shared_->hooks.aliasFor ? std::string() : shared_->hooks.aliasFor(target);
    std::unique_ptr<VySheetController> sheet = VySheetController::SheetWithHeading(
        "Save a device", "Give a machine you connect to often a name, so you can reach it without remembering nine digits.",
        {"DEVICE ID", "NAME"}, {"9-digit ID or IP address", "e.g. Reception PC - Acme Ltd"},
        {std::string(ui::ValidUtf8OrEmpty(target)), std::string(ui::ValidUtf8OrEmpty(name))}, false, "Save", "");
    // Taken before ownership moves into Shared, since `sheet` is null after that. The completion
    // keeps this pointer to tell which sheet ended.
    VySheetController* opened = sheet.get();
    sheet->onDone = [weak = std::weak_ptr<Shared>(shared_), opened](bool ok, std::vector<std::string> values, bool) {
        if (const std::shared_ptr<Shared> shared = weak.lock()) shared->SheetEnded(opened, ok, values);
    };
    // A sheet still open is replaced: it closes without an answer.
    shared_->sheet = std::move(sheet);
    // Begun after it is stored, so that when this sheet ends SheetEnded finds it as the current
    // one.
    opened->BeginOn(window_);
}

void SavedDeviceActions::Shared::SheetEnded(VySheetController* ended, bool ok, const std::vector<std::string>& values) {
    // The pointer is compared, not dereferenced. A completion from a replaced sheet does not match
    // and leaves the newer sheet in place. Moving the owner out makes OpenSheet return null at
    // once, although the controller lives on until the queue runs.
    if (sheet.get() == ended) {
        // The sheet's own button is still on the stack: the controller goes on the next turn of the queue.
        queue.Post([closing = std::shared_ptr<VySheetController>(std::move(sheet))] {});
    }
    if (!ok) return;
    // The values follow the field order given to the sheet: ID first, then name. Missing entries
    // read as empty, and only an empty ID is refused here; an empty name goes on to the save hook.
    const std::string id = values.empty() ? std::string() : values[0];
    const std::string name = values.size() < 2 ? std::string() : values[1];
    if (id.empty()) {
        Status("A device needs an ID.");
        return;
    }
    if (hooks.save && hooks.save(id, name)) {
        surface.SetStatusLine("Saved " + id + ".");
        common::Logger::GetCoreLogger()->info("[DEVICES] Saved '{}' as '{}'.", id, name);
    } else {
        surface.SetStatusLine(kDevicesFileFailure);
    }
    // Both lists are reloaded after a failed save too, and the single redraw comes last so that it
    // shows the status and the fresh lists together.
    Call(hooks.reloadDevices);
    Call(hooks.reloadHistory);
    surface.Redraw();
}

void SavedDeviceActions::OnAddDevice() {
    // Without a selection the row is -1 and the target stays empty, which opens the sheet with
    // both fields blank for a new device.
    const int row = shared_->hooks.selectedDevice ? shared_->hooks.selectedDevice() : -1;
    const std::string target = row >= 0 && shared_->hooks.deviceTarget ? shared_->hooks.deviceTarget(row) : "";
    EditAliasForTarget(target);
}

void SavedDeviceActions::OnRemoveDevice() {
    const SavedDeviceHooks& hooks = shared_->hooks;
    const int row = hooks.selectedDevice ? hooks.selectedDevice() : -1;
    if (row < 0) {
        shared_->Status("Select a device to remove first.");
        return;
    }
    // The target is read before the question and moved into its completion, so the answer removes
    // the device the question named even if the selection changes meanwhile.
    std::string target = hooks.deviceTarget ? hooks.deviceTarget(row) : std::string();
    if (target.empty()) return;
    const std::string alias = hooks.aliasFor ? hooks.aliasFor(target) : std::string();
    const platform::ui::AlertSpec question{
        .message = "Remove " + (alias.empty() ? target : alias) + "?",
        .informativeText = "It is only removed from this list. You can still connect to it by typing its ID.",
        .buttons = {"Remove", "Cancel"},
    };
    platform::ui::BeginAlertSheet(
        question, window_, [weak = std::weak_ptr<Shared>(shared_), target = std::move(target)](int answer) {
            const std::shared_ptr<Shared> shared = weak.lock();
            if (!shared || answer != platform::ui::kAlertFirstButtonReturn) return;
            const bool removed = shared->hooks.remove && shared->hooks.remove(target);
            // The selection goes before the reload, because a row number from the old list could
            // point at another device in the new one. For example, after row 1 of three is
            // removed, row 1 would be the former row 2.
            Call(shared->hooks.clearDeviceSelection);
            Call(shared->hooks.reloadDevices);
            shared->Status(removed ? "Device removed." : kDevicesFileFailure);
        });
}

}  // namespace vorlyn::app
