#include "managed/managed_host_storage.h"

namespace vorlyn::managedhost {

Loaded Decide(const ReadResult& state, const ReadResult& policy, bool markerBlocks) {
    Loaded unreadable;
    unreadable.failed = true;
    unreadable.blocked = true;

    std::optional<enrollment::State> decoded;
    if (state.found && !state.failed) decoded = enrollment::DecodeState(state.text);
    if (state.failed || policy.failed) return unreadable;
    if (state.found && !decoded) return unreadable;
    if (policy.found && ((policy.text != "allowed" && policy.text != "blocked") || !state.found)) return unreadable;

    Loaded loaded;
    loaded.state = std::move(decoded);
    if (markerBlocks || (policy.found && policy.text == "blocked")) {
        loaded.blocked = true;
    } else if (loaded.state) {
        // A recovery in progress keeps access blocked.
        loaded.blocked = enrollment::BlocksAccess(*loaded.state) || loaded.state->restoreAccessPending;
    }
    return loaded;
}

}  // namespace vorlyn::managedhost
