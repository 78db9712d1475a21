#pragma once

// What the host itself receives of the conversation it serves: members' camera pictures and the
// presented screen (decoded into the host's call model), their chat lines, and the question to the
// person at this machine whether a member may show its camera. Called on host connection threads;
// each only copies and queues or appends.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "calls/wire/media_records.h"

namespace vorlyn::hostcall {

// `header` carries the member's id in `sender`. An empty payload is ignored.
void HostCallVideoReceived(const CameraHeader& header, const std::uint8_t* payload, std::size_t length);
void HostCallShareReceived(const CameraHeader& header, const std::uint8_t* payload, std::size_t length);

// A member's chat line: its sender and message id from the chat header, the UTF-8 text.
void HostCallChatReceived(std::uint16_t sender, std::uint64_t id, const std::uint8_t* text, std::size_t length);

// Installs (or, empty, removes) the function that asks the user about a member's camera; the
// answer comes back through CallRegistry::SetCameraAllowed.
using CameraPermissionHandler = std::function<void(std::uint16_t member)>;
void SetCameraPermissionHandler(CameraPermissionHandler handler);
// Without a handler the request stays unanswered and the camera not allowed.
void AskCameraPermission(std::uint16_t member);

}  // namespace vorlyn::hostcall
