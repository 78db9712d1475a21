#include "calls/registry/call_policy.h"

namespace vorlyn::callpolicy {

namespace {
constexpr std::uint16_t kNobody = 65535;
}

DirectShareState DirectCallShareAfterApproval(std::uint16_t id, bool allow, const DirectShareState& state,
                                              bool callRemote, std::uint16_t requestSeq) {
    const bool answersLatest = requestSeq != 0 && requestSeq == state.requestSeq;
    if (!answersLatest || (allow && !state.requested)) return state;
    DirectShareState next = state;
    next.requested = false;
    if (allow && !callRemote) {
        next.granted = true;
        next.presenter = id;
    } else {
        next.granted = false;
        if (next.presenter == id) next.presenter = kNobody;
    }
    return next;
}

}  // namespace vorlyn::callpolicy
