#include "calls/hostmedia/host_decoder.h"

#include "calls/registry/call_registry.h"
#include "calls/registry/participant_media.h"
#include "calls/state/call_state.h"

namespace vorlyn::hostcall {

call::CallDecodeWorker& HostDecoder() {
    // The meeting room redraws on its own timer, so a decoded picture asks for nothing.
    static auto& worker = *new call::CallDecodeWorker(
        [] { return &HostCallState(); }, [] {},
        [](std::uint16_t sender, bool share) {
            CallRegistry::Instance().RequestStreamKeyframe(share ? MediaClass::kShare : MediaClass::kCamera, sender);
        });
    static const bool installed = [] {
        InstallParticipantMediaForgetter([](std::uint16_t id) {
            worker.Forget(id);
            worker.ForgetShare(id);
        });
        return true;
    }();
    (void)installed;
    return worker;
}

}  // namespace vorlyn::hostcall
