#include "filexfer/file_xfer_host.h"

namespace vorlyn::fx {

void FileXferHost::Submit(const FxHeader& header, std::span<const std::uint8_t> /*payload*/) {
    if (stopped_.load()) return;
    send_(ErrorReply(header.id, kErrorInvalidFunction, "Unsupported file request."));
}

void FileXferHost::Refuse(const FxHeader& header, std::string_view message) {
    send_(ErrorReply(header.id, kErrorAccessDenied, message));
}

}  // namespace vorlyn::fx
