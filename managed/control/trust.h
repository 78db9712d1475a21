#pragma once

// Who is at the other end of a control-socket connection.
//
// What a passed TrustedProcess proves: the process running under that pid was started no later than the
// connection and was executed from the installed executable, whose path from the machine root down is
// root-owned and writable by nobody else, and its environment sets none of LD_PRELOAD, LD_AUDIT and
// LD_LIBRARY_PATH. Together with the uid from Peer: the installed binary was run by that uid.
//
// What it does not prove:
// - anything about a process of root, which can change the installed files and any process; an
//   unprivileged caller may not even look at root's executable or environment, so for a root process it
//   has only the pid's start time, the uid and the installed tree (see TrustedProcess);
// - that the process was not changed after its start by its own uid: through ptrace (where the Yama
//   policy and the process's dumpable flag let it), or by loaded code that erased its own loader
//   variable from the environment /proc shows;
// - anything finer than the kernel's clock tick: a process started within the tick of the connection
//   counts as started before it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>

namespace vorlyn::machine {

// The installed executables and the control socket, under the machine root.
std::filesystem::path ApplicationExecutable();
std::filesystem::path ServiceExecutable();
std::filesystem::path SocketPath();

// The moment on the boot clock (CLOCK_BOOTTIME) a connection was made or accepted.
std::chrono::nanoseconds ConnectionMoment();

// The peer's effective uid and pid (SO_PEERCRED: for an accepted socket as the peer connected, for a
// connected one as the listener called listen); true when both are known and the pid is above 0.
bool Peer(int socket, uid_t& uid, pid_t& pid);

// Whether `pid` is the installed application (`service` false) or the installed service executable,
// started no later than `connectedAt` (a ConnectionMoment). The checks run on a pidfd taken first, and the
// process must still run at their end, so a pid reused meanwhile is refused. A caller that is not root
// checking a root process as the service cannot read its executable or environment; it then accepts on
// all four uids of the process being 0, its start time, the installed tree and the process still running.
bool TrustedProcess(pid_t pid, bool service, std::chrono::nanoseconds connectedAt);

}  // namespace vorlyn::machine
