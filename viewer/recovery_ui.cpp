#include "viewer/recovery_ui.h"

namespace vorlyn {

namespace {

RecoveryUi* g_recoveryUi = nullptr;  // main thread only

}  // namespace

void SetRecoveryUi(RecoveryUi* ui) { g_recoveryUi = ui; }
RecoveryUi* InstalledRecoveryUi() { return g_recoveryUi; }

}  // namespace vorlyn
