/*
 * Hands the texts of a state to WipeText one by one, while flags and the status number keep their
 * values.
 */
#include "managed/enrollment/wipe.h"

namespace vorlyn::enrollment {

void WipeState(State& state) {
    // A string member added to State must be added here too, or its text outlives the wipe.
    for (std::string* text : {&state.installationId, &state.remoteId, &state.identityFingerprint, &state.hostToken,
                              &state.deploymentCode, &state.deviceId, &state.companyId, &state.customerId,
                              &state.deploymentCodeHash, &state.rejectionDetails.format,
                              &state.rejectionDetails.reason, &state.recoveryDeviceId, &state.recoveryCompanyId}) {
        WipeText(*text);
    }
    for (std::string& field : state.rejectionDetails.fields) WipeText(field);
}

}  // namespace vorlyn::enrollment
