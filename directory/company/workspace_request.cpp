#include <string>
#include <string_view>
#include <utility>

#include "directory/account/account_api.h"
#include "directory/company/directory_client.h"

namespace vorlyn::company {

namespace {
constexpr std::string_view kWorkspacePath = "/api/public/remote/workspace";
}  // namespace

HttpResponse FetchDirectory(const std::string& token) {
    // A token of the wrong form never reaches the network; it is treated as a sign-in the server refused.
    if (!account::ValidToken(token)) return HttpResponse{401, {}};
    account::Response response = account::Request(kWorkspacePath, {}, token);
    return HttpResponse{response.status, std::move(response.body)};
}

}  // namespace vorlyn::company
