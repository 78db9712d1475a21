/*
 * Puts a viewer's elevation request to the local user on a detached thread, with a per-connection
 * flag against a second prompt and a process-wide count behind g_elevationConsentActive.
 */
#include "host/session/elevation_consent.h"

#include <mutex>

#include "foundation/logger.h"
#include "foundation/process/host_globals.h"
#include "host/session/registry/detached_work.h"
#include "host/session/stream/notice_record.h"
#include "net/session_auth.h"

namespace vorlyn {

namespace {

// g_elevationConsentActive stays set while any connection's prompt is open. Prompt threads may still count at exit.
struct OpenPrompts {
    std::mutex mutex;
    int count = 0;
};

void CountPrompt(int change) {
    static auto* const prompts = new OpenPrompts();
    std::lock_guard lock(prompts->mutex);
    prompts->count += change;
    // Stored under the lock so that flag and count agree: with two prompts open, closing one
    // leaves a count of 1 and the flag set.
    g_elevationConsentActive.store(prompts->count > 0);
}

}  // namespace

bool ElevationConsent::Ask() {
    if (open_->exchange(true)) return false;
    CountPrompt(+1);
    const std::string who = "The remote user (" + label_ + ") asks to run this session with ADMINISTRATOR rights.";
    // The thread holds its own copies of the label and the shared pointers, so it may outlive this
    // object.
    const bool started = StartDetached([label = label_, sender = sender_, open = open_, who] {
        const bool allowed = sessionauth::PromptElevationConsent(who);
        CountPrompt(-1);
        open->store(false);
        if (allowed) return;
        common::Logger::GetCoreLogger()->info("{}: elevation declined by the local user.", label);
        const auto notice = stream::EncodeNoticeRecord({.code = stream::kNoticeElevationDeclined, .value = 0});
        sender->Send(notice.data(), notice.size());
    });
    // No thread will undo the count and the flag, so both are taken back here.
    if (!started) {
        CountPrompt(-1);
        open_->store(false);
    }
    return started;
}

}  // namespace vorlyn
