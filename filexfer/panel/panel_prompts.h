#pragma once

// The questions the panel asks, with their titles, texts and buttons; each calls `done` with the chosen value.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "filexfer/fx_side.h"
#include "filexfer/panel/panel_state.h"
#include "filexfer/transfer_queue.h"

namespace vorlyn::files {

// "Move n items?" from the pane of `from`: 1 moves.
Prompt MovePrompt(std::size_t count, fx::Side from, std::function<void(std::int32_t value)> done);
// "Delete <name>?" or "Delete n items?" in the pane of `side`: 1 deletes.
Prompt DeletePrompt(const std::vector<std::wstring>& paths, fx::Side side, std::function<void(std::int32_t value)> done);
// A new folder's or a rename's name, starting as `input`: 1 creates or renames, with the edited text.
Prompt NamePrompt(bool rename, std::wstring input, std::function<void(std::int32_t value, std::wstring text)> done);
// A file already at `target`: the answer as the engine takes it.
Prompt ConflictPrompt(const std::wstring& target, bool targetIsRemote,
                      std::function<void(fx::Conflict answer)> done);
// The answer a conflict prompt's value stands for; Escape (0) and values out of range skip.
fx::Conflict ConflictAnswer(std::int32_t value);
// Remote items whose names cannot be a name on this computer were left out of a copy.
std::wstring UnusableNamesText(std::size_t count);

}  // namespace vorlyn::files
