#pragma once

// What the libavcodec-based encoder and decoder share.

#include <string>

namespace vorlyn::platform {

// The library's text for a negative status.
std::string AvErrorText(int status);

// The codec libraries print to stderr by default; this layer reports through return values only.
void QuietCodecLibraryLog();

}  // namespace vorlyn::platform
