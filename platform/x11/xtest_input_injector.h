#pragma once

// Synthetic input on an X server through XTest: keys by the live XKB layout, pointer and wheel on the default
// screen's root window. XInput2 reports what XTest posts as coming from the server's XTEST slave devices, which is
// how injected events are told apart from local ones.

#include <memory>
#include <string>

#include "platform/input_injection.h"

namespace vorlyn::platform {

// An injector on the named display. It always exists; Trusted() is false when the display cannot be opened or
// does not offer XTest.
std::unique_ptr<InputInjector> OpenXTestInputInjector(const std::string& displayName);
// The same on the display named by DISPLAY.
std::unique_ptr<InputInjector> OpenXTestInputInjector();

}  // namespace vorlyn::platform
