/*
 * Owns the process-wide lease state and the one path by which requests leave, either to the
 * control channel or to a test's replacement. Callers usually build a body with LeaseInput and
 * pass it to Send.
 */
#include "managed/lease_state.h"

#include <unistd.h>

#include <utility>

#include "managed/control/quote.h"
#include "managed/control/request.h"
#include "managed/lease_testing.h"

namespace vorlyn::machineclient {

namespace {

struct RequestSlot {
    vorlyn::Mutex mutex;
    RequestFunction request VORLYN_GUARDED_BY(mutex);
};

RequestSlot& Requests() {
    static RequestSlot* slot = new RequestSlot();
    return *slot;
}

// -1: the real answer; 0 or 1: the test's.
std::atomic<int> g_rootOverride{-1};

}  // namespace

namespace detail {

LeaseState& State() {
    // Never deleted, so threads that outlive main can still use it.
    static LeaseState* state = new LeaseState();
    return *state;
}

machine::Reply Send(std::string_view action, std::string_view input, bool admin) {
    RequestFunction request;
    {
        RequestSlot& slot = Requests();
        vorlyn::MutexLock lock(slot.mutex);
        // Copied so that the mutex is free during the exchange; a replacement installed meanwhile
        // affects only later sends.
        request = slot.request;
    }
    return request ? request(action, input, admin) : machine::Request(action, input, admin);
}

bool RunsAsRoot() {
    const int root = g_rootOverride.load();
    return root < 0 ? ::geteuid() == 0 : root == 1;
}

std::string LeaseInput(std::string_view member, std::string_view value) {
    LeaseState& state = State();
    std::string input = "{\"lease\":";
    {
        vorlyn::MutexLock lock(state.mutex);
        machine::AppendQuoted(input, state.lease);
    }
    // With an empty member the value is ignored and the text is just {"lease":…}, the form
    // PulseInput extends.
    if (!member.empty()) {
        input += ',';
        machine::AppendQuoted(input, member);
        input += ':';
        machine::AppendQuoted(input, value);
    }
    input += '}';
    return input;
}

}  // namespace detail

void SetRequestForTesting(RequestFunction request) {
    RequestSlot& slot = Requests();
    vorlyn::MutexLock lock(slot.mutex);
    slot.request = std::move(request);
}

// Storing -1 for nullopt makes RunsAsRoot ask for the effective user again.
void SetRunsAsRootForTesting(std::optional<bool> root) { g_rootOverride.store(root ? (*root ? 1 : 0) : -1); }

}  // namespace vorlyn::machineclient
