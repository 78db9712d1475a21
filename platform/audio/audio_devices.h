#pragma once

// The sound server's devices. Ids are the server's device names, which stay the same across
// restarts and reconnections, so a chosen device can be remembered by its id.

#include <expected>
#include <string>
#include <vector>

namespace vorlyn::platform::audio {

struct AudioDevice {
    std::string id;           // device name, e.g. "alsa_input.usb-0d8c_USB_Sound-00.mono-fallback"
    std::string description;  // for people
    bool monitor = false;     // an input that records an output (what the output plays)
};

// Inputs (microphones and output monitors) and outputs; the error says why none could be listed.
std::expected<std::vector<AudioDevice>, std::string> ListInputDevices();
std::expected<std::vector<AudioDevice>, std::string> ListOutputDevices();

// The input that records what the default output plays.
std::expected<AudioDevice, std::string> DefaultOutputMonitor();

}  // namespace vorlyn::platform::audio
