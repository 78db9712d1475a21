/*
 * Decides whether an enrollment record is consistent and what follows from it for access and for
 * new requests. ValidState first checks the refusal and the recovery identifiers, then the texts
 * of fixed form, and last the rules of the pending or the registered form. An empty deviceId is
 * what marks a record as pending, both there and in BlocksAccess.
 */
#include <algorithm>
#include <array>
#include <span>

#include "managed/enrollment/state.h"

namespace vorlyn::enrollment {
namespace {

constexpr std::size_t kMaxRuleIdentifierBytes = 128;
constexpr std::size_t kRemoteIdDigits = 9;

constexpr std::string_view kFormats[] = {"empty", "json", "non_json", "invalid_json", "too_large"};
constexpr std::string_view kReasons[] = {"platform_rejected", "request_validation_failed",
                                         "invalid_deployment_code", "expired_deployment_code",
                                         "revoked_deployment_code"};
constexpr std::uint32_t kRefusalStatuses[] = {401, 403, 409, 410, 422};

bool Known(std::string_view text, std::span<const std::string_view> list) {
    return std::ranges::find(list, text) != list.end();
}

bool IsIdentifierByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == ':' || c == '-';
}

bool Identifier(std::string_view text) {
    return !text.empty() && text.size() <= kMaxRuleIdentifierBytes && std::ranges::all_of(text, IsIdentifierByte);
}

bool RemoteId(std::string_view text) {
    return text.size() == kRemoteIdDigits && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }) &&
           text != "000000000";
}

}  // namespace

bool ValidSecret(std::string_view text) {
    return text.size() == 64 &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool ValidRejectionDetails(const RejectionDetails& details) {
    if (!details.format.empty() && !Known(details.format, kFormats)) return false;
    if (!details.reason.empty() && !Known(details.reason, kReasons)) return false;
    // Ascending names drawn from kFields can never outnumber it, so this test merely turns an
    // oversized list away before the loop.
    if (details.fields.size() > std::size(kFields)) return false;
    for (std::size_t i = 0; i < details.fields.size(); ++i) {
        if (!Known(details.fields[i], kFields)) return false;
        // Strictly less demands order and uniqueness at once: "name", "platform" passes, while
        // "name", "name" and "platform", "name" fail. The order is that of the bytes, not that of
        // kFields.
        if (i > 0 && !(details.fields[i - 1] < details.fields[i])) return false;
    }
    // Only a "json" answer can carry a reason or field names.
    if (details.format == "json") return true;
    return details.reason.empty() && details.fields.empty();
}

bool ValidState(const State& state) {
    if (!ValidRejectionDetails(state.rejectionDetails)) return false;

    // A status needs a blocked state, but a blocked state may have status 0. With status 0 the
    // format must be empty, and the check above then guarantees an empty reason and no fields.
    if (state.rejectionHttpStatus != 0) {
        if (!state.blocked || std::ranges::find(kRefusalStatuses, state.rejectionHttpStatus) ==
                                  std::end(kRefusalStatuses)) {
            return false;
        }
    } else if (!state.rejectionDetails.format.empty()) {
        return false;
    }

    // The recovery identifiers come as a pair and only while access restoration is pending; that
    // flag may also stand without them.
    if (!state.recoveryDeviceId.empty()) {
        if (!state.restoreAccessPending || !Identifier(state.recoveryDeviceId) ||
            !Identifier(state.recoveryCompanyId)) {
            return false;
        }
    } else if (!state.recoveryCompanyId.empty()) {
        return false;
    }

    if (!ValidSecret(state.installationId) || !ValidSecret(state.hostToken) ||
        !ValidSecret(state.identityFingerprint) || !ValidSecret(state.deploymentCodeHash)) {
        return false;
    }
    if (!RemoteId(state.remoteId)) return false;

    // A pending record must hold the code that deploymentCodeHash was made from. After
    // registration the code is gone, so only the form of the hash can still be tested.
    if (state.deviceId.empty()) {
        return ValidSecret(state.deploymentCode) && CodeHash(state.deploymentCode) == state.deploymentCodeHash &&
               state.companyId.empty() && state.customerId.empty();
    }
    return state.deploymentCode.empty() && Identifier(state.deviceId) && Identifier(state.companyId) &&
           Identifier(state.customerId);
}

bool BlocksAccess(const State& state) { return state.blocked && !state.deviceId.empty(); }

// A recover request keeps an unblocked enrollment whose restoration is already pending, so
// repeating it does not start over.
bool NeedsFreshEnrollment(const State& state, bool recover) {
    return state.blocked || (recover && !state.restoreAccessPending);
}

}  // namespace vorlyn::enrollment
