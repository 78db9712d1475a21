/*
 * Forwards a departed party's id to one atomically held function pointer, doing nothing while that
 * pointer is null.
 */
#include "calls/registry/participant_media.h"

#include <atomic>

namespace vorlyn::hostcall {

namespace {

std::atomic<ParticipantMediaForgetter> g_forget{nullptr};

}  // namespace

void InstallParticipantMediaForgetter(ParticipantMediaForgetter forget) { g_forget.store(forget); }

void ForgetParticipantMedia(std::uint16_t id) {
    if (const ParticipantMediaForgetter forget = g_forget.load()) forget(id);
}

}  // namespace vorlyn::hostcall
