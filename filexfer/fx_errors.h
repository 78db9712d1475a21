#pragma once

// Failures of file-transfer requests: a code numbered as the peers' file systems number their errors, and a
// complete sentence for the user. The host builds them; the client shows them as they are.

#include <cstdint>
#include <string>

namespace vorlyn::fx {

inline constexpr std::uint32_t kErrorInvalidFunction = 1;  // unsupported request; any unlisted system error
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;  // a path component is not a folder
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidData = 13;  // damaged chunk, size mismatch at commit
inline constexpr std::uint32_t kErrorCrc = 23;          // a chunk failed its hash
inline constexpr std::uint32_t kErrorDiskFull = 112;
inline constexpr std::uint32_t kErrorInvalidName = 123;  // a name the host will not make
inline constexpr std::uint32_t kErrorBadPathName = 161;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;
inline constexpr std::uint32_t kErrorLinkLoop = 1921;  // a folder reached again through a link in its own path
inline constexpr std::uint32_t kErrorConnectionAborted = 1236;  // made by the client itself, never sent

struct FxError {
    std::uint32_t code = 0;
    std::wstring text;

    bool operator==(const FxError&) const = default;
};

// The refusals of a path or upload that cannot travel or cannot be served.
inline FxError InvalidPath() { return {kErrorBadPathName, L"Invalid path."}; }
inline FxError InvalidUpload() { return {kErrorBadPathName, L"Invalid upload."}; }
inline FxError UnsupportedRequest() { return {kErrorInvalidFunction, L"Unsupported file request."}; }

}  // namespace vorlyn::fx
