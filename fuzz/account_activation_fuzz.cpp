// libFuzzer target: the account client's reading of a sign-in answer, over one whole body. It never throws,
// and what it returns is empty or a valid token found in the body as it stands.

#include <cstddef>
#include <cstdint>
#include <string>

#include "directory/account/account_api.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 2 * vorlyn::account::kMaxRequestBodyBytes) return -1;
    const vorlyn::account::Response response{200, std::string(reinterpret_cast<const char*>(data), size)};
    const std::string token = vorlyn::account::DecodeActivation(response);
    if (!token.empty() && (!vorlyn::account::ValidToken(token) || response.body.find(token) == std::string::npos)) {
        __builtin_trap();
    }
    return 0;
}
