#pragma once

// What the host itself shows of the call or meeting it hosts: the members' cameras, the presenter's
// screen, the chat and the members' voices, and the question whether a member may show its camera.
// The host's call window installs the view; without one, media is not shown and the camera
// question is answered no.

#include <cstdint>
#include <memory>
#include <span>

namespace vorlyn::hostcall {

// The format fields of a member's microphone record.
struct MicrophoneFormat {
    std::uint32_t sequence = 0;
    std::uint32_t sampleRate = 0;
    std::uint8_t channels = 0;
    std::uint8_t frameMs = 0;
};

class HostCallView {
public:
    virtual ~HostCallView() = default;
    // Each gets the whole fixed header (the member id written into it) and the payload.
    virtual void VideoReceived(std::span<const std::uint8_t> header, std::span<const std::uint8_t> payload) = 0;
    virtual void ShareReceived(std::span<const std::uint8_t> header, std::span<const std::uint8_t> payload) = 0;
    virtual void ChatReceived(std::span<const std::uint8_t> header, std::span<const std::uint8_t> text) = 0;
    // One Opus packet of a member's voice; member 0 for a connection that is not a member.
    virtual void VoiceReceived(std::uint16_t member, const MicrophoneFormat& format,
                               std::span<const std::uint8_t> opus) = 0;
    // Asks the person at this machine; the answer comes back through CallRegistry::SetCameraAllowed.
    virtual void AskCameraPermission(std::uint16_t member) = 0;
};

// Installs the view (null removes it). Calls already under way finish with the view they took.
void SetHostCallView(std::shared_ptr<HostCallView> view);

void HostCallVideoReceived(std::span<const std::uint8_t> header, std::span<const std::uint8_t> payload);
void HostCallShareReceived(std::span<const std::uint8_t> header, std::span<const std::uint8_t> payload);
void HostCallChatReceived(std::span<const std::uint8_t> header, std::span<const std::uint8_t> text);
void HostCallVoiceReceived(std::uint16_t member, const MicrophoneFormat& format, std::span<const std::uint8_t> opus);
// Without a view: "[CALL] No UI available to ask about participant {}'s camera - denying by default."
void AskCameraPermission(std::uint16_t member);

}  // namespace vorlyn::hostcall
