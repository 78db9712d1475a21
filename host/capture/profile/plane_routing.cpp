/*
 * Chooses the plane split from the encoder's processor cost, unless the environment names one by
 * exact, case-sensitive match.
 */
#include "host/capture/profile/plane_routing.h"

#include <cstdlib>

namespace vorlyn {

std::optional<PlaneRouting> PlaneRoutingFromSetting(std::string_view value) {
    if (value == "hardware") {
        return PlaneRouting::HardwareEncoder;
    }
    if (value == "software") {
        return PlaneRouting::SoftwareEncoder;
    }
    return std::nullopt;
}

PlaneRouting PlaneRoutingForEncoder(bool encoderCostsProcessor) {
    const char* forced = std::getenv("VORLYN_PLANE_ROUTING");
    if (forced != nullptr) {
        // An empty or unrecognised value falls through to the encoder's own routing; the variable
        // is read again on every call.
        if (const std::optional<PlaneRouting> routing = PlaneRoutingFromSetting(forced)) {
            return *routing;
        }
    }
    return encoderCostsProcessor ? PlaneRouting::SoftwareEncoder : PlaneRouting::HardwareEncoder;
}

}  // namespace vorlyn
