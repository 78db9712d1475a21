// libFuzzer target: the client's reading of a control-socket reply, over one frame payload. The result always
// carries a known code; a reply the service could have sent travels again unchanged.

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
    const auto reply = DecodeReply(payload);
    Require(KnownReplyCode(reply.code));
    const auto again = DecodeReply(EncodeReply(reply.code, reply.body));
    Require(again.code == reply.code && again.body == reply.body);
    return 0;
}
