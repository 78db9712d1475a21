// libFuzzer target: the check of a name a file transfer makes on either side (a host's listed name joined onto a
// folder here, a local name sent as an upload's target, the host's own check of what it is asked to make), fed the
// name's UTF-8. An accepted name stays one plain component below its folder, its part file's name too; the host
// agrees with the viewer; nothing shown of a name, a refusal included, carries a control or direction character.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "filexfer/fx_host_paths.h"
#include "filexfer/fx_paths.h"
#include "filexfer/fx_wire_strings.h"
#include "foundation/display_text.h"

namespace {

using namespace vorlyn;
using namespace vorlyn::fx;

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

bool HoldsRefused(std::wstring_view text) {
    return std::ranges::any_of(text, [](wchar_t c) { return IsRefusedNameCharacter(static_cast<char32_t>(c)); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxWireStringBytes) return -1;
    const std::wstring name = FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
    const bool refused = HoldsRefused(name);
    Require(HoldsRefusedNameCharacter(ToUtf8(name)) == refused);

    const bool plain = IsPlainLeafName(name);
    if (plain) {
        Require(!refused && !name.empty() && name.find_first_of(L"/\\") == std::wstring::npos);
        Require(ParentPath(JoinPath(L"/base", name)) == L"/base");
        const std::wstring part = PartPath(JoinPath(L"/base", name), 0x1234ABCD);
        Require(ParentPath(part) == L"/base" && IsPlainLeafName(LeafName(part)));
    }
    const std::wstring shown = ShownName(name);
    Require(!HoldsRefused(shown) && (shown == name) == !refused);

    // The same name as the leaf of a wire path the host is asked to make.
    const std::wstring wire = L"C:\\folder\\" + name;
    if (!name.empty() && name.find(L'\\') == std::wstring::npos && IsServablePath(wire)) {
        const auto made = CheckNewName(wire);
        Require(made.has_value() == plain);
        if (!made) Require(!HoldsRefused(made.error().text));
    }
    return 0;
}
