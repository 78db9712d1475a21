#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "net/known_host_keys.h"

namespace vorlyn::app {

// Asks whether to trust the key a host showed for `id` instead of the one trusted before, as an
// application-modal warning (Cancel the default and Escape's answer). On Trust the key is trusted for the
// ID; `tell` gets the line the dashboard shows afterwards. Main thread.
void AskToTrustHostKey(std::uint32_t id, const std::string& key, KnownHostKeys& keys,
                       const std::function<void(const std::string&)>& tell);

}  // namespace vorlyn::app
