/*
 * Runs one pulse exchange: the lease and the host's capabilities go out as JSON, and the salt,
 * verifier and background flag that come back replace those in the shared LeaseState. pulseMutex
 * is held throughout, so pulses cannot overlap, while state.mutex is held only for short steps,
 * because LeaseInput takes it itself.
 */
#include <mutex>
#include <string>

#include "foundation/wipe.h"
#include "managed/control/reply_codes.h"
#include "managed/lease_hooks.h"
#include "managed/lease_reply.h"
#include "managed/lease_state.h"

namespace vorlyn::machineclient::detail {

namespace {

std::string PulseInput(const Capabilities& capabilities) {
    std::string input = LeaseInput({}, {});
    // Drops the closing brace of {"lease":…} so that further members can follow; the last append
    // puts it back.
    input.pop_back();
    const auto flag = [](bool value) { return value ? "true" : "false"; };
    input += ",\"screen\":";
    input += flag(capabilities.screen);
    input += ",\"input\":";
    input += flag(capabilities.input);
    input += ",\"online\":";
    input += flag(capabilities.online);
    input += ",\"active\":" + std::to_string(capabilities.active) + '}';
    return input;
}

}  // namespace

machine::Reply RefreshCredentials(bool clearFirst) {
    LeaseState& state = State();
    std::lock_guard pulseLock(state.pulseMutex);
    // Wiping before the send means that a failed pulse leaves no credentials; without clearFirst a
    // failure keeps the old ones.
    if (clearFirst) {
        vorlyn::MutexLock lock(state.mutex);
        common::WipeText(state.salt);
        common::WipeText(state.verifier);
    }
    Capabilities capabilities;
    if (state.engineReady.load()) {
        if (const auto report = InstalledHooks().capabilities) capabilities = report();
    }
    std::string input = PulseInput(capabilities);
    machine::Reply reply = Send("pulse", input, false);
    common::WipeText(input);
    if (reply.code != machine::kReplyOk) return reply;

    // The result owns its strings, so the body can be wiped before the outcome is tested.
    const auto credentials = ReadPulse(reply.body);
    common::WipeText(reply.body);
    if (!credentials) return machine::Reply(machine::kReplyDataError, machine::kEmptyBody);
    {
        vorlyn::MutexLock lock(state.mutex);
        common::WipeText(state.salt);
        common::WipeText(state.verifier);
        state.salt = credentials->salt;
        state.verifier = credentials->verifier;
    }
    state.backgroundEnabled.store(credentials->background);
    return machine::Reply(machine::kReplyOk, machine::kEmptyBody);
}

}  // namespace vorlyn::machineclient::detail
