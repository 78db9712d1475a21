/*
 * Carries out a viewer's numbered commands, each either a key chord, typed clipboard text, a
 * program start, a display choice or just a log line. Everything runs on the calling thread, so
 * typing a long text delays whatever that thread would do next. Keys and text go through the
 * context's InputInjection, which does the trust check and the counting.
 */
#include "host/session/interaction/remote_actions.h"

#include <cerrno>
#include <expected>
#include <thread>

#include "foundation/logger.h"
#include "host/capture/source/display_snapshot.h"
#include "host/session/interaction/key_table.h"
#include "host/session/interaction/paste_deferral.h"
#include "host/session/interaction/typed_text.h"
#include "platform/system_monitor.h"

namespace vorlyn {

namespace {

const std::shared_ptr<spdlog::logger>& RemoteActionsLog() { return common::Logger::GetCoreLogger(); }

void TypeClipboardText(const ActionContext& context) {
    const macdisplay::Snapshot snapshot = macdisplay::Current();
    // The same condition under which InjectMacInput drops packets, so text is not typed while no
    // display is in place.
    if (!snapshot.ready || snapshot.placements.empty()) return;
    const std::optional<std::u16string> text = ClipboardTextForTyping();
    if (!text) {
        RemoteActionsLog()->warn("[INPUT] Action: type-text requested but the clipboard holds no text.");
        return;
    }
    std::size_t typed = 0;
    for (const std::u16string_view piece : TypingPieces(*text)) {
        // Asked before each piece, so a stop takes effect between pieces and never inside one. A
        // null running means the typing cannot be interrupted; after a stop the log still gives
        // the amount typed so far.
        if (context.running != nullptr && !context.running->load()) break;  // the loop is stopping
        context.injection.TypeText(piece);
        // Adds up UTF-16 units, so a character made of a surrogate pair counts as 2.
        typed += piece.size();
        if (context.typingPause.count() > 0) std::this_thread::sleep_for(context.typingPause);
    }
    RemoteActionsLog()->info("[INPUT] Action: typed {} characters from the clipboard.", typed);
}

// The desktop's counterpart of a task manager, started for the person at this computer.
void OpenSystemMonitor() {
    const std::expected<platform::ProgramStart, int> started = platform::StartSystemMonitor();
    if (started) {
        RemoteActionsLog()->info("[INPUT] Action: opened the system monitor ({}).", started->argv.front());
    } else if (started.error() == EPERM) {
        RemoteActionsLog()->warn("[INPUT] Action: no system monitor is opened for a host running as root.");
    } else if (started.error() == ENOENT) {
        RemoteActionsLog()->warn("[INPUT] Action: no system monitor or terminal with top is installed.");
    } else {
        RemoteActionsLog()->warn("[INPUT] Action: the system monitor could not be started (errno {}).",
                                 started.error());
    }
}

}  // namespace

// Commands that send keys or text check mayInject first; starting the monitor and choosing a
// display do not depend on it.
void ApplyAction(const ActionContext& context, std::uint64_t action) {
    switch (action) {
        case 1: OpenSystemMonitor(); return;
        case 2:
            if (!context.mayInject) return;
            context.injection.PressChord(kKeysymEscape, kFlagShortcut | kFlagOption);
            RemoteActionsLog()->info("[INPUT] Action: Ctrl+Alt+Del mapped to Ctrl+Alt+Esc.");
            return;
        case 3:
            if (!context.mayInject) return;
            context.injection.PressChord(kKeysymGrave, kFlagShortcut | kFlagCommand);
            RemoteActionsLog()->info("[INPUT] Action: Win+X has no Linux equivalent - sent Ctrl+Super+` instead.");
            return;
        case 4:
            RemoteActionsLog()->info("[INPUT] Action: admin elevation is not applicable on Linux - ignored.");
            return;
        case 5:
            // The order matters: a viewer without the right to inject must not set off a fetch.
            // When the paste is deferred nothing is pressed now, since the transfer issues it
            // again later.
            if (!context.mayInject || DeferPasteForFiles()) return;
            context.injection.PressChord(kKeysymV, kFlagShortcut);
            RemoteActionsLog()->info("[INPUT] Action: paste (Ctrl+V).");
            return;
        case 6:
            if (context.mayInject) TypeClipboardText(context);
            return;
        case 7: RemoteActionsLog()->info("[INPUT] Action: diagnostics requested (no Linux collector yet)."); return;
        case 10: macdisplay::Select(0); return;
        case 11: macdisplay::Select(1); return;
        // The numbers do not run parallel to the display indexes: 12 stands for all displays, so
        // 13 selects index 2 and 14 index 3.
        case 12: macdisplay::Select(macdisplay::kSelectAll); return;
        case 13: macdisplay::Select(2); return;
        case 14: macdisplay::Select(3); return;
        default: RemoteActionsLog()->warn("[INPUT] Unknown action command {} - ignored.", action); return;
    }
}

}  // namespace vorlyn
