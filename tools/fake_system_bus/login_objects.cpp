/*
 * Serves a small part of login1, answering from the FakeState that each callback receives as its
 * userdata. An inhibitor lock spans two callbacks: one hands the caller the write end of a pipe,
 * the other runs from the event loop when the read end reports that the lock is over. The lock
 * table in the state joins them, keyed by event source. The state must stay at its address while
 * the bus and the loop can call back, and its event loop must exist before a lock is requested.
 */
#include "tools/fake_system_bus/login_objects.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <string>

namespace vorlyn::fakebus {

namespace {

constexpr const char* kSessionId = "c1";
constexpr const char* kSessionPath = "/org/freedesktop/login1/session/c1";

// Closing the last write end shows up as a hang-up, which epoll reports without being asked. A
// byte written into the pipe would end the lock as well, since any wake-up counts.
int OnLockReleased(sd_event_source* source, int, std::uint32_t, void* userdata) {
    auto& state = *static_cast<FakeState*>(userdata);
    const auto lock = state.locks.find(source);
    if (lock != state.locks.end()) {
        state.log.Line("inhibit released why=" + lock->second);
        state.locks.erase(lock);
    }
    // This also closes the read end, which the source owns. The entry is erased first so that the
    // clean-up at shutdown does not release the same source again.
    sd_event_source_disable_unref(source);
    return 0;
}

// Hands out the write end of a pipe; the lock is released when every copy of it is closed.
int OnInhibit(sd_bus_message* call, void* userdata, sd_bus_error*) {
    auto& state = *static_cast<FakeState*>(userdata);
    const char* what = nullptr;
    const char* who = nullptr;
    const char* why = nullptr;
    const char* mode = nullptr;
    if (const int r = sd_bus_message_read(call, "ssss", &what, &who, &why, &mode); r < 0) return r;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
    sd_event_source* watch = nullptr;
    if (const int r = sd_event_add_io(state.event, &watch, ends[0], EPOLLIN, OnLockReleased, &state); r < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return r;
    }
    // From here on the source closes the read end; until then the error path above has to do it.
    sd_event_source_set_io_fd_own(watch, 1);
    // The reason is copied into the table because the strings read above live only as long as the
    // message.
    state.locks.emplace(watch, why);
    state.log.Line(std::string("inhibit taken what=") + what + " who=" + who + " why=" + why + " mode=" + mode);
    // The reply carries its own duplicate of the write end. Ours must be closed afterwards, or the
    // pipe would stay open in this process and the release would never be noticed.
    const int r = sd_bus_reply_method_return(call, "h", ends[1]);
    ::close(ends[1]);
    return r;
}

int GetActiveSession(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                     sd_bus_error*) {
    const auto& state = *static_cast<FakeState*>(userdata);
    // An object path may not be empty, so "/" stands beside the empty id.
    if (!state.settings.session) return sd_bus_message_append(reply, "(so)", "", "/");
    return sd_bus_message_append(reply, "(so)", kSessionId, kSessionPath);
}

int GetClass(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*) {
    const auto& state = *static_cast<FakeState*>(userdata);
    return sd_bus_message_append(reply, "s", state.settings.consoleClass.c_str());
}

int GetUser(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*) {
    const auto& state = *static_cast<FakeState*>(userdata);
    // For uid 1000 this gives a path ending in user/_1000; no object is added there.
    const std::string userPath = "/org/freedesktop/login1/user/_" + std::to_string(state.settings.consoleUid);
    return sd_bus_message_append(reply, "(uo)", state.settings.consoleUid, userPath.c_str());
}

const sd_bus_vtable kManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", OnInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kSeat[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("ActiveSession", "(so)", GetActiveSession, 0, 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kSession[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Class", "s", GetClass, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("User", "(uo)", GetUser, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

}  // namespace

int AddLoginObjects(sd_bus* bus, FakeState& state) {
    if (const int r = sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1",
                                               "org.freedesktop.login1.Manager", kManager, &state);
        r < 0) {
        return r;
    }
    // Leaves out the session object too, yet counts as success, and Inhibit keeps working. Without
    // a session, by contrast, both objects exist and only ActiveSession changes.
    if (!state.settings.seat) return 0;
    if (const int r = sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1/seat/seat0",
                                               "org.freedesktop.login1.Seat", kSeat, &state);
        r < 0) {
        return r;
    }
    return sd_bus_add_object_vtable(bus, nullptr, kSessionPath, "org.freedesktop.login1.Session", kSession, &state);
}

}  // namespace vorlyn::fakebus
