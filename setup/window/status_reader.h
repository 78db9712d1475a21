#pragma once

// The setup window's reading of the service's "status" reply body into its facts.

#include <string_view>

#include "setup/window/setup_state.h"

namespace vorlyn::setupwindow {

// Fills the service facts from `body` in a fixed order: a missing boolean reads as false, a missing
// "remote_id" as empty, the company mapping and registration word start afresh. `termsAccepted` gets the
// "terms_accepted" member. False for a body that is not a JSON object, a member of the wrong kind or an
// "enrollment" that is not an object with a string "state": the facts then show an unavailable service
// with blocked access. The permission facts are left alone.
bool ReadStatus(std::string_view body, Facts& facts, bool& termsAccepted);

}  // namespace vorlyn::setupwindow
