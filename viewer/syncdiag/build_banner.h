#pragma once

namespace vorlyn::syncdiag {

// Logs the "[BUILD]" line: build number, version, source revision and build time, the caller's role ("?" for
// null) and the diagnostics' mode and where it came from.
void LogBuildBanner(const char* role);

}  // namespace vorlyn::syncdiag
