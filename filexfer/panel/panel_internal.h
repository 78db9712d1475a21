#pragma once

// What the panel's own files share: the process-wide tables and the operations on one session's state that the
// API, the keys, the actions and the prompts all use. Main thread, unless a comment says otherwise.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "filexfer/file_xfer_client.h"
#include "filexfer/fx_entry.h"
#include "filexfer/panel/panel_state.h"

namespace vorlyn::files::detail {

// Every session's panel state, by session id.
std::map<std::uint64_t, State>& States();
// The last two folders of each peer, by peer name; kept for the life of the process.
std::map<std::wstring, std::pair<std::wstring, std::wstring>>& RememberedPaths();
// The id under which `state` is kept; 0 when it is not one of States().
std::uint64_t SessionOf(const State& state);

// The view's hooks; each does nothing while the view has not installed it.
void Redraw();
void HideEdit();
std::int32_t VisibleRows();
// The edit field's text when the view tells it, else `fallback`.
std::wstring EditText(const std::wstring& fallback);
void Relayout();

// Lists the pane's folder again; an older reply still on its way is dropped when it comes.
void Refresh(std::uint64_t session, std::int32_t pane);
// Opens `path` in the pane (empty = the roots), remembering it for the peer; the cursor goes to `focus` when the
// listing has that name.
void Navigate(std::uint64_t session, std::int32_t pane, std::wstring path, std::wstring focus);
// Shows `text` in the toast line for five seconds, replacing what it showed.
void Toast(State& state, std::wstring text);
void SortEntries(Pane& pane);
void RecomputeMarks(State& state);

// The index of the pane that has the keyboard.
inline std::int32_t ActiveIndex(const State& state) { return state.activePane == 0 ? 0 : 1; }

// Lower-cased one character at a time, as every comparison that ignores case does.
std::wstring Lower(std::wstring_view text);
// "/", a drive root or a drive ("C:\", "C:"), or nothing.
bool IsRootPath(std::wstring_view path);
std::wstring FullPath(const Pane& pane, const fx::FxEntry& entry);
// The selected entries in display order, or else the entry under the cursor; none on the ".." row.
std::vector<const fx::FxEntry*> Items(const Pane& pane);
// Opens the parent folder with the cursor on the folder it came from; nothing at the roots list.
void GoUp(std::uint64_t session, std::int32_t pane);

void PushPrompt(State& state, Prompt prompt);
// The engine's question about a file already at a transfer's target; the answer goes back to `client`.
void AskConflict(std::uint64_t session, const std::weak_ptr<fx::FileXferClient>& client, std::uint64_t job,
                 const std::wstring& target, bool targetIsRemote);

}  // namespace vorlyn::files::detail
