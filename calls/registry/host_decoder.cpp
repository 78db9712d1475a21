#include "calls/registry/host_decoder.h"

#include "calls/registry/call_registry.h"
#include "calls/state/call_state.h"

namespace vorlyn::hostcall {

call::CallDecodeWorker& HostDecoder() {
    // The meeting room redraws on its own timer, so a decoded picture asks for nothing.
    static auto& worker = *new call::CallDecodeWorker(
        [] { return &HostCallState(); }, [] {},
        [](std::uint16_t sender, bool share) {
            CallRegistry::Instance().RequestStreamKeyframe(share ? MediaClass::kShare : MediaClass::kCamera, sender);
        });
    return worker;
}

}  // namespace vorlyn::hostcall
