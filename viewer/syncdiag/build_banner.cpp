/*
 * Writes one log line that identifies the build and the diagnostics state at the moment of the
 * call; the three "=on" entries are fixed text, not settings that are read.
 */
#include "viewer/syncdiag/build_banner.h"

#include "foundation/build_info.h"
#include "foundation/logger.h"
#include "viewer/syncdiag/diagnostics.h"

namespace vorlyn::syncdiag {

void LogBuildBanner(const char* role) {
    const Diagnostics& diagnostics = Diagnostics::Instance();
    common::Logger::GetCoreLogger()->info(
        "[BUILD] build={} version={} commit={} builtAt={} role={} syncDiag={} (from {}) | pendulumDamping=on "
        "keyframeMirrors=on videoSubmittedGen=on",
        kBuildNumber, kVersionUtf8, kSourceRevision, kBuildTime,
        role != nullptr ? role : "?", ToString(diagnostics.CurrentMode()), diagnostics.Source());
}

}  // namespace vorlyn::syncdiag
