#pragma once

// xclip as the user at an X display: copies bytes onto its clipboard (xclip then serves them until someone else
// takes the clipboard or the server ends) and pastes from it. Every run is bounded; skipped tests find it missing.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vorlyn::test {

inline constexpr std::chrono::seconds kXclipLimit{20};

// The xclip on PATH; none when it is not installed.
std::optional<std::string> XclipBinary();

// Copies `bytes` to the clipboard of `display` as `target` (a MIME type or an atom name); false when xclip failed.
bool XclipCopy(const std::string& display, std::string_view target, std::string_view bytes);

// What the clipboard of `display` gives as `target`; none when xclip failed (nothing there, or not in that form)
// or took longer than `limit`.
std::optional<std::string> XclipPaste(const std::string& display, std::string_view target,
                                      std::chrono::milliseconds limit = kXclipLimit);

}  // namespace vorlyn::test
