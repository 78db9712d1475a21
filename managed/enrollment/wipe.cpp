#include "managed/enrollment/wipe.h"

#include <variant>

#include "platform/crypto/secure_memory.h"

namespace vorlyn::enrollment {

void WipeText(std::string& text) {
    text.resize(text.capacity());  // within the capacity: no new buffer, the spare bytes become visible
    platform::SecureWipe(text.data(), text.size());
    text.clear();
}

void WipeJson(json::Json& value) {
    if (auto* text = std::get_if<std::string>(&value)) {
        WipeText(*text);
    } else if (auto* object = std::get_if<json::Object>(&value)) {
        while (!object->empty()) {
            auto node = object->extract(object->begin());
            WipeText(node.key());
            WipeJson(node.mapped());
        }
    } else if (auto* array = std::get_if<json::Array>(&value)) {
        for (auto& element : *array) WipeJson(element);
    }
}

void WipeState(State& state) {
    for (std::string* text : {&state.installationId, &state.remoteId, &state.identityFingerprint, &state.hostToken,
                              &state.deploymentCode, &state.deviceId, &state.companyId, &state.customerId,
                              &state.deploymentCodeHash, &state.rejectionDetails.format,
                              &state.rejectionDetails.reason, &state.recoveryDeviceId, &state.recoveryCompanyId}) {
        WipeText(*text);
    }
    for (std::string& field : state.rejectionDetails.fields) WipeText(field);
}

}  // namespace vorlyn::enrollment
