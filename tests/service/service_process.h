#pragma once

// The built service as a process of its own, for the tests that start it: its environment, the wait until it
// listens and raw exchanges with its control socket as the test's own (root) process.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "managed/control/envelope.h"
#include "platform/unique_fd.h"
#include "tests/support/child_process.h"

namespace vorlyn::test {

// How long a step may take before a test gives up; never a measurement. Wide, as the service and its
// clients are sanitizer builds.
inline constexpr std::chrono::seconds kServiceBound{20};

// The control socket under `machineRoot`.
std::filesystem::path ControlSocketPath(const std::filesystem::path& machineRoot);

// A clean environment for the service and its clients: the machine root, the system bus at `busAddress`, a
// PATH, and the sanitizer options of this process.
std::vector<std::string> ServiceEnvironment(const std::filesystem::path& machineRoot, const std::string& busAddress);

// A connection to the socket at `path`; -1 when nobody listens.
platform::UniqueFd ConnectTo(const std::filesystem::path& path);

// Starts `executable --serve` and waits until it accepts at `socket`. `probe` receives the first connection
// that got through; the service serves it (it holds a slot) until it is closed. A failure is reported to the
// running test with the service's output.
std::unique_ptr<ChildProcess> StartService(const std::string& executable, const std::vector<std::string>& environment,
                                           const std::filesystem::path& socket,
                                           std::optional<platform::UniqueFd>* probe = nullptr,
                                           const ChildOptions& options = {});

// Sends `bytes` as they are on a new connection and reads one reply frame: its payload, or nothing when the
// service closed without one.
std::optional<std::string> ExchangeRaw(const std::filesystem::path& socket, std::string_view bytes);

// The bytes of one frame around `payload`.
std::string Framed(std::string_view payload);

// One status request by this root process: the reply, or nothing without one.
std::optional<machine::Reply> RootStatus(const std::filesystem::path& socket);

}  // namespace vorlyn::test
