#include "viewer/syncdiag/build_banner.h"

#include "foundation/logger.h"
#include "net/opening_records.h"
#include "viewer/syncdiag/build_facts.h"
#include "viewer/syncdiag/diagnostics.h"

namespace vorlyn::syncdiag {

void LogBuildBanner(const char* role) {
    const Diagnostics& diagnostics = Diagnostics::Instance();
    common::Logger::GetCoreLogger()->info(
        "[BUILD] build={} version={} commit={} builtAt={} role={} syncDiag={} (from {}) | pendulumDamping=on "
        "keyframeMirrors=on videoSubmittedGen=on",
        kHostBuild, buildfacts::kVersion, buildfacts::kRevision, buildfacts::kConfiguredAt,
        role != nullptr ? role : "?", ToString(diagnostics.CurrentMode()), diagnostics.Source());
}

}  // namespace vorlyn::syncdiag
