#pragma once

// The file panel's operations on the model, for the application and for the one view that shows a session's
// panel. Everything runs on the main thread except AttachClient and DetachClient, which the viewer's receive
// thread calls; the view reaches the model only through these functions.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filexfer/file_xfer_client.h"
#include "filexfer/panel/panel_state.h"
#include "platform/ui/events.h"

namespace vorlyn::files {

// What the model asks of the view; installed by the view when it is made. Any may be empty.
struct ViewHooks {
    std::function<void()> redraw;        // mark the view for redraw
    std::function<void()> hideEdit;      // take the text field away
    std::function<int()> visibleRows;    // rows the active pane shows in the current layout
    std::function<std::wstring()> editText;  // the text field's text; without it a name prompt keeps its `input`
};
void SetViewHooks(ViewHooks hooks);

// The application's side.
void Toggle(std::uint64_t session);
// Binds (or rebinds) the session's client: its results and questions go to the main queue, `pause` pauses or
// resumes the session's screen stream while files move. Receive thread.
void AttachClient(std::uint64_t session, std::shared_ptr<fx::FileXferClient> client, std::wstring peerName,
                  std::function<void(bool paused)> pause);
void DetachClient(std::uint64_t session);
void SetRelayout(std::function<void()> relayout);
bool Available(std::uint64_t session);
bool IsOpenFor(std::uint64_t session);
double DockWidth(double windowWidth);

// The session whose panel the view shows; 0 = none.
std::uint64_t ShownId();
void SetShownId(std::uint64_t session);
// The session's panel state; null before its first Toggle or after it detached.
State* StateFor(std::uint64_t session);
// The session's client, copied out under the attachment lock; null when detached.
std::shared_ptr<fx::FileXferClient> ClientFor(std::uint64_t session);

// The view's input, on the shown session's state.
// A key; false when the panel does not take it and it goes on to the view's superclass.
bool HandleKey(const platform::ui::KeyEvent& event);
// A button or clickable area's action number (0 = none).
void RunAction(std::int32_t action);
void MoveCursor(State& state, std::int32_t delta, bool extend);
void SelectDifferent(State& state);
// Opens the cursor row of `pane`: enters a folder or drive, or goes up from the ".." row.
void OpenCursor(State& state, std::int32_t pane);
// Copies or moves the selection; `from` -1 = the active pane, `dst` empty = the other pane's folder.
void DoCopy(State& state, bool move, std::int32_t from, std::wstring dst);
void DoDelete(State& state);
void DoNameInput(State& state, bool rename);
// Opens `path` in the pane as a folder opened from the list would, remembered for the peer.
void NavigateTo(State& state, std::int32_t pane, std::wstring path);
// Shows `text` in the toast line for five seconds.
void ShowToast(State& state, std::wstring text);
// Answers the front prompt with `value` and the edit field's text.
void ChoosePrompt(State& state, std::int32_t value, std::wstring text);
// Local files dropped from the desktop's file manager onto the remote pane, as a text/uri-list.
bool DropUriList(std::string_view uriList);
// The quarter-second tick: the transfers' snapshot, re-listing after finished jobs, the toast's end.
void Tick();
// Seconds of the steady clock, as toasts count them.
double Now();

// The local paths of a text/uri-list: "file://" URIs with an empty or "localhost" host, percent-decoded; comments,
// other schemes and malformed lines are left out. Bounded: at most 4096 paths of at most 65535 bytes each.
std::vector<std::wstring> PathsFromUriList(std::string_view uriList);

}  // namespace vorlyn::files
