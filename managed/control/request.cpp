#include "managed/control/request.h"

#include "managed/control/reply_codes.h"

namespace vorlyn::machine {

Reply Request(std::string_view, std::string_view, bool) {
    return Reply{kReplyTemporaryFailure, kTrustedServiceUnavailableBody};
}

}  // namespace vorlyn::machine
