#include "service/account_transport.h"

#include "directory/account/account_api.h"

namespace vorlyn::service {

enrollment::Response PostToAccountServer(bool enrol, const std::string& token, const std::string& body,
                                         const std::atomic<bool>& cancel) {
    const account::Response answer = account::RequestCancellable(
        enrol ? "/api/public/remote/hosts/enrol" : "/api/public/remote/hosts/heartbeat", body, token, cancel);
    if (answer.status <= 0) return {};
    return {.status = static_cast<std::uint32_t>(answer.status), .body = answer.body};
}

}  // namespace vorlyn::service
