// libFuzzer target: the reader of a text/uri-list dropped onto the file panel. Every path it accepts is an
// absolute local path without NUL characters within the length limit, and there are never more than the limit.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "filexfer/fx_wire_strings.h"
#include "filexfer/panel/panel_model.h"

namespace {

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto paths = vorlyn::files::PathsFromUriList(text);
    Require(paths.size() <= 4096);
    for (const std::wstring& path : paths) {
        Require(path.starts_with(L'/') && path.find(L'\0') == std::wstring::npos);
        Require(vorlyn::fx::ToUtf8(path).size() <= 65535);
    }
    return 0;
}
