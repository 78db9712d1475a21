#pragma once

// Who is at the other end of a control-socket connection.
//
// What the checks prove: the peer is a process of the given uid that was started no later than the
// connection and runs the installed executable from a root-owned path that neither group nor others can
// change, without a preloaded library. What they do not prove: anything about a process root started
// (root can change the installed files), or that the process was not altered at run time by its own
// uid through ptrace, which the kernel allows only where the Yama policy and the process's dumpable flag
// permit.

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

// The peer's effective uid and pid (SO_PEERCRED); true when both are known and the pid is above 0.
bool Peer(int socket, uid_t& uid, pid_t& pid);

// Whether `pid` is the installed application (`service` false) or the installed service executable,
// started no later than `connectedAt`.
bool TrustedProcess(pid_t pid, bool service, std::chrono::nanoseconds connectedAt);

}  // namespace vorlyn::machine
