/*
 * Turns the text of a transfer's two paths into a checked TransferRequest, or into a message
 * naming the option at fault. Each path first passes the general text check and then the check for
 * its side; the download flag decides which path is the host's and which is local. The first
 * failure ends the work, so the source's error is the one given when both are bad.
 */
#include "tools/lan_peer/transfer_request.h"

#include <sys/stat.h>

#include <algorithm>

#include "filexfer/fx_disk_failure.h"
#include "filexfer/fx_paths.h"
#include "filexfer/fx_wire_strings.h"

namespace vorlyn::lanpeer {

namespace {

// Empty when `text` is a usable host item path, else why not.
std::string CheckHostPath(std::string_view text, bool folder) {
    const std::wstring path = fx::FromUtf8(text);
    if (!fx::IsSafeAbsolutePath(path)) return "is not an absolute host path such as C:\\Users\\me\\file";
    // A drive root has no parent; it is refused as an item to copy but allowed as a destination
    // folder.
    if (!folder && fx::ParentPath(path).empty()) return "is a drive root";
    return {};
}

// Empty when `text` is a usable local path, else why not.
std::string CheckLocalPath(std::string_view text, bool folder) {
    if (text.empty() || text.front() != '/') return "is not an absolute path";
    if (!folder && text == "/") return "is the root folder";
    for (std::size_t start = 1; start <= text.size();) {
        // A last component has no slash after it, so its end is the text's size. For "/a/../b" the
        // parts are "a" and then "..", which is refused.
        const std::size_t end = std::min(text.find('/', start), text.size());
        const std::string_view part = text.substr(start, end - start);
        if (part == "." || part == "..") return "has a \".\" or \"..\" component";
        start = end + 1;
    }
    if (folder) {
        struct stat info {};
        // stat follows symbolic links, so a link to a folder counts as a folder.
        if (::stat(std::string(text).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return "is not an existing folder";
    }
    return {};
}

std::string CheckText(std::string_view text) {
    if (text.size() > kMaxTransferPathBytes) {
        return "is longer than " + std::to_string(kMaxTransferPathBytes) + " bytes";
    }
    // An embedded NUL is valid UTF-8 but would cut the path short in calls that take a C string.
    if (text.find('\0') != std::string_view::npos || !fx::disk::IsValidUtf8(text)) return "is not valid UTF-8";
    return {};
}

}  // namespace

std::expected<TransferRequest, std::string> MakeTransferRequest(bool download, std::string_view source,
                                                               std::string_view destination) {
    const char* sourceOption = download ? "--get" : "--put";
    std::string why = CheckText(source);
    // The path checks run only on text that passed CheckText, so the conversion from UTF-8 gets
    // valid input.
    if (why.empty()) why = download ? CheckHostPath(source, false) : CheckLocalPath(source, false);
    if (!why.empty()) return std::unexpected(std::string(sourceOption) + " value " + why);
    why = CheckText(destination);
    if (why.empty()) why = download ? CheckLocalPath(destination, true) : CheckHostPath(destination, true);
    if (!why.empty()) return std::unexpected("--into value " + why);
    return TransferRequest{download, fx::FromUtf8(source), fx::FromUtf8(destination)};
}

}  // namespace vorlyn::lanpeer
