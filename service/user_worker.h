#pragma once

namespace vorlyn::service {

// Starts the per-user background host of the user at the console (nothing for nobody, a greeter or a
// system account) through that user's service manager, and waits for systemctl to end (at most 10 s,
// then it is killed). Its outcome is not examined.
void StartUserWorker();

}  // namespace vorlyn::service
