/*
 * Trims typed text by its own separator style, then checks the trimmed form, so the test sees the
 * very string that is returned.
 */
#include "filexfer/panel/typed_path.h"

#include "filexfer/fx_paths.h"

namespace vorlyn::files {

std::optional<std::wstring> TypedPathTarget(std::wstring text, bool remotePane) {
    if (fx::IsPosixPath(text)) {
        while (text.size() >= 2 && text.back() == L'/') text.pop_back();
    } else {
        while (text.size() >= 4 && text.back() == L'\\') text.pop_back();
        if (text.size() == 2 && text[1] == L':') text += L'\\';
    }
    // Comes before the check, so an empty box is accepted in either pane.
    if (text.empty()) return text;
    const bool allowed = fx::IsPosixPath(text) || (remotePane && fx::IsSafeAbsolutePath(text));
    if (!allowed) return std::nullopt;
    return text;
}

}  // namespace vorlyn::files
