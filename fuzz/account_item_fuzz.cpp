// libFuzzer target: the reading of the saved sign-in item. It never throws, and an item it accepts holds an e-mail
// of 1 to 254 bytes without control characters and a valid token, and reads back the same once written again.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "directory/account/account_api.h"
#include "directory/pane/account_item.h"

namespace {

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorlyn;
    if (size > 2 * company::kMaxAccountItemBytes) return -1;
    const std::optional<company::SavedAccount> account = company::DecodeAccountItem({data, size});
    if (!account) return 0;
    Require(size <= company::kMaxAccountItemBytes);
    Require(!account->email.empty() && account->email.size() <= company::kMaxEmailBytes);
    for (const char c : account->email) Require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    Require(account::ValidToken(account->token));
    const std::string again = company::EncodeAccountItem(*account);
    const auto reread = company::DecodeAccountItem(
        std::span(reinterpret_cast<const std::uint8_t*>(again.data()), again.size()));
    Require(reread && reread->email == account->email && reread->token == account->token);
    return 0;
}
