#pragma once

// The direct calls bound to the running application: the host's call registry, the viewer's pending call sessions,
// the screen share, the dial path and the main queue.

#include "app/call_control.h"

namespace vorlyn::app {

class ApplicationCallServices final : public CallServices {
public:
    void SetOutgoingCallBusy(bool busy) override;
    std::uint64_t CurrentDirectCallToken() override;
    call::ConversationKind RegistryKind() override;
    bool ConfigureDirectCall(std::uint64_t token, std::string hostName, bool mic, bool camera) override;
    void SetDirectCallHostPresenting(std::uint64_t token, bool on) override;
    void SetDirectCallShareAllowed(std::uint64_t token, std::uint16_t participant, bool allow,
                                   std::uint16_t requestSeq) override;

    std::vector<std::shared_ptr<ViewerSession>> PendingCallSessions() override;
    void QueueShareRequest(ViewerSession& session, bool present) override;

    void StartScreenShare(ShareSend send, ShareReady ready, ShareStopped stopped) override;
    bool ScreenShareRunning() override;

    void DialOnThread(const std::string& target) override;
    void PostToMainThread(std::function<void()> block) override;
    std::uint64_t SteadyNowMs() override;
};

}  // namespace vorlyn::app
