#pragma once

// What "--get REMOTE --into LOCALFOLDER" and "--put LOCAL --into REMOTEFOLDER" ask of a dialling peer: one item
// copied between this computer and the host, checked before the dial starts.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace vorlyn::lanpeer {

inline constexpr std::size_t kMaxTransferPathBytes = 4096;

struct TransferRequest {
    bool download = false;     // --get: the source is on the host
    std::wstring source;       // a host path ("C:\...") for --get, a local absolute path for --put
    std::wstring destination;  // the folder on the other side
};

// Both paths in UTF-8 of at most kMaxTransferPathBytes. A host path is a drive path without "." or ".." and not
// a drive root; a local path is absolute, not "/" and has no "." or ".." component; a local destination must be an
// existing folder. The error says which value is wrong and why.
std::expected<TransferRequest, std::string> MakeTransferRequest(bool download, std::string_view source,
                                                               std::string_view destination);

}  // namespace vorlyn::lanpeer
