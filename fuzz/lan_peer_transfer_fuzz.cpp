// libFuzzer target: the peer tool's checks of its --get/--put and --into values. The first byte picks the
// direction, the rest is the source and the destination separated by the first newline. What it accepts is within
// the length limit, travels back to the same UTF-8, names a host item or folder in drive form on the host side and
// an absolute path on this side.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "filexfer/fx_paths.h"
#include "filexfer/fx_wire_strings.h"
#include "tools/lan_peer/transfer_request.h"

namespace {

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorlyn;
    if (size == 0 || size > 3 * lanpeer::kMaxTransferPathBytes) return -1;
    const bool download = (data[0] & 1) != 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t split = rest.find('\n');
    const std::string_view source = rest.substr(0, split);
    const std::string_view destination = split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);
    const auto request = lanpeer::MakeTransferRequest(download, source, destination);
    if (!request) {
        Require(!request.error().empty());
        return 0;
    }
    Require(source.size() <= lanpeer::kMaxTransferPathBytes && destination.size() <= lanpeer::kMaxTransferPathBytes);
    Require(fx::ToUtf8(request->source) == source && fx::ToUtf8(request->destination) == destination);
    const std::wstring& remote = download ? request->source : request->destination;
    const std::wstring& local = download ? request->destination : request->source;
    Require(fx::IsSafeAbsolutePath(remote) && !local.empty() && local.front() == L'/');
    if (download) Require(!fx::ParentPath(remote).empty());
    return 0;
}
