/*
 * Builds the status text from a State as it stands, leaving out the host token and the deployment
 * code.
 */
#include <string>

#include "managed/enrollment/state.h"

namespace vorlyn::enrollment {

std::string StatusJson(const State& state) {
    const bool registered = !state.deviceId.empty();
    std::string out = "{\"state\":";
    // Blocked wins over registered here. The endpoint below still tells the two apart: status 401
    // with a deviceId gives "heartbeat", without one "enrol".
    out += state.blocked ? "\"blocked\"" : registered ? "\"registered\"" : "\"pending\"";
    out += ",\"deviceId\":";
    AppendQuoted(out, state.deviceId);
    out += ",\"companyId\":";
    AppendQuoted(out, state.companyId);
    out += ",\"customerId\":";
    AppendQuoted(out, state.customerId);
    out += ",\"remoteId\":";
    AppendQuoted(out, state.remoteId);
    out += ",\"rejection_http_status\":";
    out += state.rejectionHttpStatus == 0 ? "null" : std::to_string(state.rejectionHttpStatus);
    out += ",\"rejection_endpoint\":";
    out += state.rejectionHttpStatus == 0 ? "null" : registered ? "\"heartbeat\"" : "\"enrol\"";
    out += ",\"rejection_details\":";
    out += RejectionDetailsJson(state.rejectionDetails);
    out += '}';
    return out;
}

}  // namespace vorlyn::enrollment
