#pragma once

#include <string>

#include "managed/enrollment/state.h"
#include "managed/machine/record.h"

namespace vorlyn::test {

// A registered, fully set-up machine record: background access on, a password, the current terms and an
// enrollment that belongs to its key. The controller's status answers 0 for it.
inline machine::Record ReadyRecord() {
    machine::Record record;
    record.key = machine::Random();
    record.salt = machine::Random();
    record.verifier = machine::Random();
    record.terms = std::string(machine::kTerms);
    record.background = true;
    enrollment::State enrolled;
    enrolled.installationId = machine::Random();
    enrolled.remoteId = machine::RemoteId(record.key);
    enrolled.identityFingerprint = machine::Fingerprint(record.key);
    enrolled.hostToken = machine::Random();
    enrolled.deviceId = "device-1";
    enrolled.companyId = "company-1";
    enrolled.customerId = "customer-1";
    enrolled.deploymentCodeHash = machine::Random();
    record.enrollment = enrolled;
    return record;
}

}  // namespace vorlyn::test
