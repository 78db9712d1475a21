// libFuzzer target: the machine service's reading of a control-socket request, over one frame payload. An
// accepted request keeps its members' limits and travels again unchanged; a refused one is answered 64.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "managed/control/envelope.h"
#include "managed/control/reply_codes.h"

namespace {

using namespace vorlyn::machine;

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    const auto request = DecodeRequest(payload);
    if (!request) {
        Require(request.error().code == kReplyUsage);
        Require(request.error().body == kEmptyBody || request.error().body == kInvalidRequestBody);
        return 0;
    }
    Require(!request->action.empty() && request->action.size() <= kMaxActionBytes);
    for (const char c : request->action) Require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    Require(request->input.size() <= kMaxInputBytes);
    const auto text = EncodeRequest(request->action, request->input, request->authorization);
    if (text) {
        const auto again = DecodeRequest(*text);
        Require(again.has_value() && again->action == request->action && again->input == request->input &&
                again->authorization == request->authorization);
    }
    return 0;
}
