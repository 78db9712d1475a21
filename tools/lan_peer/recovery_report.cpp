/*
 * Keeps the dial phase that recovery reads back and turns its overlay and notice calls into report
 * lines.
 */
#include "tools/lan_peer/recovery_report.h"

#include "net/connect/connect_phase.h"
#include "tools/lan_peer/peer_process.h"

namespace vorlyn::lanpeer {

void RecoveryReport::DialReached(int phase) {
    // Must run before phase_ is overwritten: a dial that fails in phase 3 leaves 3 as the failed
    // step.
    if (phase == static_cast<int>(ConnectPhase::kFailed)) failedStep_ = phase_;
    phase_ = phase;
}

void RecoveryReport::ShowOverlay(std::uint64_t session, const RecoveryOverlayContent& content) {
    if (content.title == lastTitle_) return;
    lastTitle_ = content.title;
    Report("recovery " + std::to_string(session) + " " + content.title);
}

void RecoveryReport::RemoveOverlay(std::uint64_t session) {
    // Forgetting the title lets the next loss report the same one again.
    lastTitle_.clear();
    Report("recovery " + std::to_string(session) + " ended");
}

void RecoveryReport::ShowSessionNotice(std::string_view text) { Report("notice " + std::string(text)); }

void RecoveryReport::SetConnectCard(int phase, const std::string&, const std::string&) { DialReached(phase); }

}  // namespace vorlyn::lanpeer
