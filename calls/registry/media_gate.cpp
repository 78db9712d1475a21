#include "calls/registry/media_gate.h"

namespace vorlyn::media {

MediaGate& MediaGate::Instance() {
    // Never destroyed: call threads may still read it while the process exits.
    static auto& gate = *new MediaGate;
    return gate;
}

}  // namespace vorlyn::media
