/*
 * Supplies the sample states and comparison helpers that the enrollment tests build on. Tests take
 * a fresh state by value, change a field or two, and compare through Fields, which turns a state
 * into a tuple.
 */
#pragma once

// Valid enrollment states for the tests: one pending, one registered, and a field-by-field comparison.

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "managed/enrollment/state.h"

namespace vorlyn::enrollment::testing {

inline constexpr char kCode[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// SHA-256 of kCode's 64 characters, worked out apart from the code under test.
inline constexpr char kCodeHash[] = "a8ae6e6ee929abea3afcfc5258c8ccd6f85273e0d4626d26c7279f3250f77c8e";

inline State PendingState() {
    State state;
    state.installationId = std::string(64, 'a');
    state.remoteId = "012345678";
    state.identityFingerprint = std::string(32, 'b') + std::string(32, '7');
    state.hostToken = std::string(64, 'c');
    state.deploymentCode = kCode;
    // Must stay the hash of kCode: a pending state whose code and hash disagree is not valid.
    state.deploymentCodeHash = kCodeHash;
    return state;
}

inline State RegisteredState() {
    State state = PendingState();
    // The hash is left in place, since a registered state gives up its code but still needs the
    // hash.
    state.deploymentCode.clear();
    state.deviceId = "dev-01.a";
    state.companyId = "company:7";
    state.customerId = "Customer_9";
    return state;
}

// std::tie holds references, so the tuple must not outlive the details it was made from.
inline auto Fields(const RejectionDetails& d) { return std::tie(d.format, d.reason, d.fields); }

// A member missing here goes unnoticed by SameState, so a new State member has to be added to this
// list.
inline auto Fields(const State& s) {
    return std::tuple_cat(std::tie(s.installationId, s.remoteId, s.identityFingerprint, s.hostToken,
                                   s.deploymentCode, s.deviceId, s.companyId, s.customerId, s.blocked,
                                   s.deploymentCodeHash, s.restoreAccessPending, s.rejectionHttpStatus),
                          Fields(s.rejectionDetails), std::tie(s.recoveryDeviceId, s.recoveryCompanyId));
}

inline bool SameState(const State& a, const State& b) { return Fields(a) == Fields(b); }

}  // namespace vorlyn::enrollment::testing
