#pragma once

// The input of the "configure" save, written by hand in its fixed member order.

#include <string>
#include <string_view>

#include "setup/window/setup_state.h"

namespace vorlyn::setupwindow {

// {"acceptTermsVersion":…,"background":…,"keepAwake":…,"uiMode":…[,"identityMode":"new"][,"password":…]}:
// "identityMode" when `newIdentity`, "password" when `password` is not empty. The caller wipes the result.
std::string ConfigureInput(const Boxes& boxes, bool newIdentity, std::string_view password);

}  // namespace vorlyn::setupwindow
