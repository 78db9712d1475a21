#pragma once

// A password that a dial carries without the user typing it (a recovery's, or a restart's one-time credential)
// goes only to the host it was meant for: one that confirmed the dialled ID, or whose device fingerprint is the
// one of the session it was accepted by. Any other host makes the session ask the user instead.

#include <string>

namespace vorlyn {

// The device fingerprint that a password carried into dials of `target` belongs to. Any thread.
void ExpectHostForCarriedPassword(const std::string& target, const std::string& fingerprint);

bool CarriedPasswordMayGoTo(const std::string& target, const std::string& fingerprint, bool hostConfirmedId);

}  // namespace vorlyn
