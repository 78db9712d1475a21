#include <string>

#include "managed/enrollment/state.h"

namespace vorlyn::enrollment {
namespace {

// Room for every member name, the punctuation, the flags and the status besides the quoted strings.
constexpr std::size_t kFixedBytes = 512;

}  // namespace

std::string RejectionDetailsJson(const RejectionDetails& details) {
    if (!ValidRejectionDetails(details)) return "{}";
    std::string out = "{\"format\":";
    AppendQuoted(out, details.format);
    out += ",\"reason\":";
    AppendQuoted(out, details.reason);
    out += ",\"fields\":[";
    for (std::size_t i = 0; i < details.fields.size(); ++i) {
        if (i > 0) out += ',';
        AppendQuoted(out, details.fields[i]);
    }
    out += "]}";
    return out;
}

std::string EncodeState(const State& state) {
    const std::string details = RejectionDetailsJson(state.rejectionDetails);
    // Sized once up front: the text carries the host token and the deployment code, and a growing string
    // would leave copies of them in the buffers it gives up.
    std::string out;
    out.reserve(kFixedBytes + details.size() + QuotedSize(state.installationId) + QuotedSize(state.remoteId) +
                QuotedSize(state.identityFingerprint) + QuotedSize(state.hostToken) +
                QuotedSize(state.deploymentCode) + QuotedSize(state.deviceId) + QuotedSize(state.companyId) +
                QuotedSize(state.customerId) + QuotedSize(state.deploymentCodeHash) +
                QuotedSize(state.recoveryDeviceId) + QuotedSize(state.recoveryCompanyId));
    const auto member = [&out](std::string_view name, std::string_view value) {
        out += name;
        AppendQuoted(out, value);
    };
    out += "{\"schemaVersion\":1";
    member(",\"installationId\":", state.installationId);
    member(",\"remoteId\":", state.remoteId);
    member(",\"identityFingerprint\":", state.identityFingerprint);
    member(",\"hostToken\":", state.hostToken);
    member(",\"deploymentCode\":", state.deploymentCode);
    member(",\"deviceId\":", state.deviceId);
    member(",\"companyId\":", state.companyId);
    member(",\"customerId\":", state.customerId);
    member(",\"deploymentCodeHash\":", state.deploymentCodeHash);
    out += ",\"restoreAccessPending\":";
    out += state.restoreAccessPending ? "true" : "false";
    out += ",\"rejectionHttpStatus\":";
    out += std::to_string(state.rejectionHttpStatus);
    out += ",\"rejectionDetails\":";
    out += details;
    member(",\"recoveryDeviceId\":", state.recoveryDeviceId);
    member(",\"recoveryCompanyId\":", state.recoveryCompanyId);
    out += ",\"blocked\":";
    out += state.blocked ? "true" : "false";
    out += '}';
    return out;
}

}  // namespace vorlyn::enrollment
