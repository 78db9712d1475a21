#pragma once

// The file panel's model: per session, two panes (this computer and the remote one), the prompts waiting for an
// answer, the toast line and the last snapshot of the transfers. Lives on the main thread only.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "filexfer/file_xfer_client.h"
#include "filexfer/fx_entry.h"
#include "filexfer/transfer_queue.h"

namespace vorlyn::files {

// A compare mark of one name in a pane.
enum class Mark : std::uint8_t {
    kOnlyHere = 1,  // the name exists only in this pane
    kNewer = 2,     // both panes have a file of that name; this one is the newer or the differing one
    kSame = 3,      // both have it and it counts as the same
};

struct Pane {
    fx::Side side = fx::Side::kLocal;  // fixed at creation
    std::wstring path;                 // current folder; empty = the roots list ("Drives and folders")
    std::vector<fx::FxEntry> entries;  // in display order
    bool loading = false;              // a listing request is outstanding
    std::wstring error;                // the last failed listing's text; cleared by a new request
    std::int32_t cursor = 0;
    std::int32_t top = 0;  // first visible row, kept by the view
    std::int32_t anchor = 0;  // where a Shift range starts
    std::set<std::wstring> selection;  // names of selected entries, exact case
    std::uint32_t sortColumn = 0;      // 0 name, 1 size, 2 modified
    bool descending = false;
    std::uint64_t generation = 0;  // bumped by every listing request; a reply carries the value it was issued with
    std::map<std::wstring, Mark> marks;  // by lower-cased name
    std::wstring focusName;              // the row to put the cursor on when the next listing arrives

    // Rows: with a folder open, row 0 is ".." and row r > 0 shows entry r - 1; at the roots list row r is entry r.
    std::int32_t Rows() const { return static_cast<std::int32_t>(entries.size()) + (path.empty() ? 0 : 1); }
    // The entry on `row`; null for the ".." row and rows out of range.
    const fx::FxEntry* EntryAt(std::int32_t row) const {
        const std::int64_t index = std::int64_t{row} - (path.empty() ? 0 : 1);
        if (index < 0 || index >= static_cast<std::int64_t>(entries.size())) return nullptr;
        return &entries[static_cast<std::size_t>(index)];
    }
};

// An empty pane of `side`.
inline Pane PaneOf(fx::Side side) {
    Pane pane;
    pane.side = side;
    return pane;
}

enum class PromptKind : std::int32_t { kChoice = 0, kConfirmation = 1, kNameInput = 2 };

struct Prompt {
    PromptKind kind = PromptKind::kChoice;
    std::wstring title;
    std::wstring text;
    std::wstring input;  // the edit field's first text (name input only)
    // (label, value); the last is the primary button, drawn rightmost and chosen by Return.
    std::vector<std::pair<std::wstring, std::int32_t>> buttons;
    // Takes the chosen value and the edited text; may be empty.
    std::function<void(std::int32_t value, std::wstring text)> done;
};

struct State {
    bool open = false;
    Pane panes[2] = {PaneOf(fx::Side::kLocal), PaneOf(fx::Side::kRemote)};
    std::int32_t activePane = 1;  // has the keyboard; the source of copy, move, delete, new folder and rename
    bool compare = false;
    std::wstring peerName;  // key of the remembered folders
    std::uint32_t doneCount = 0;  // jobs in Done at the last tick
    std::deque<Prompt> prompts;   // only the front one is shown
    std::wstring toast;
    double toastUntil = 0;  // seconds of the steady clock; the toast shows until then
    std::vector<fx::JobView> jobs;  // the client's last snapshot, oldest first
};

}  // namespace vorlyn::files
