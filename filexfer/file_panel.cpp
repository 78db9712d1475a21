/*
 * Keeps a process-wide map from session number to file-transfer client and panel title, guarded by
 * one mutex. Attaching sets the client's hooks before it enters the map, so a session found there
 * is already wired up.
 */
#include "filexfer/file_panel.h"

#include <map>
#include <utility>

#include "platform/main_queue.h"
#include "platform/mutex.h"

namespace vorlyn::files {

namespace {

struct Binding {
    std::shared_ptr<fx::FileXferClient> client;
    std::wstring title;
};

struct Bindings {
    vorlyn::Mutex mutex;
    std::map<std::uint64_t, Binding> sessions VORLYN_GUARDED_BY(mutex);
};

// Never destroyed: receive loops may still detach while the process exits.
Bindings& State() {
    static Bindings* bindings = new Bindings();
    return *bindings;
}

}  // namespace

void AttachClient(std::uint64_t session, std::shared_ptr<fx::FileXferClient> client, std::wstring title,
                  PauseHook pause) {
    if (!client) return;
    // Results and questions go to the main thread; the pause hook runs on the client's worker.
    client->SetUi([](fx::FileXferClient::Task task) { platform::MainQueue::Instance().Post(std::move(task)); }, {},
                  std::move(pause));
    Bindings& bindings = State();
    vorlyn::MutexLock lock(bindings.mutex);
    bindings.sessions[session] = {std::move(client), std::move(title)};
}

void DetachClient(std::uint64_t session) {
    // Declared before the lock, so it is destroyed after the mutex is released. Dropping the last
    // reference to a client stops it and waits for its worker, and that wait must not block the
    // other functions here.
    Binding released;
    Bindings& bindings = State();
    vorlyn::MutexLock lock(bindings.mutex);
    if (const auto found = bindings.sessions.find(session); found != bindings.sessions.end()) {
        released = std::move(found->second);
        bindings.sessions.erase(found);
    }
}

bool Available(std::uint64_t session) {
    Bindings& bindings = State();
    vorlyn::MutexLock lock(bindings.mutex);
    return bindings.sessions.contains(session);
}

std::wstring Title(std::uint64_t session) {
    Bindings& bindings = State();
    vorlyn::MutexLock lock(bindings.mutex);
    const auto found = bindings.sessions.find(session);
    // The title is returned as a copy, since the binding may be removed once the lock is released.
    return found == bindings.sessions.end() ? std::wstring() : found->second.title;
}

}  // namespace vorlyn::files
