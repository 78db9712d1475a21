// A pane's listing: asking the client for it, taking the reply that is still wanted, the order rows show in, and
// going from folder to folder with the per-peer memory of the last two folders.

#include <algorithm>
#include <cwctype>
#include <utility>

#include "filexfer/fx_paths.h"
#include "filexfer/panel/name_order.h"
#include "filexfer/panel/panel_internal.h"
#include "filexfer/panel/panel_model.h"

namespace vorlyn::files::detail {

namespace {

bool IsFolderLike(const fx::FxEntry& entry) { return entry.kind != fx::EntryKind::kFile; }

// Whether `a` goes before `b` in the pane's order; the roots keep the order they were listed in.
bool Before(const Pane& pane, const fx::FxEntry& a, const fx::FxEntry& b) {
    // Saying false for every pair makes all roots equal, and the stable sort in SortEntries then
    // leaves them where they are.
    if (pane.path.empty()) return false;
    // Decided without looking at `descending`, so folders stay above files in both directions.
    if (IsFolderLike(a) != IsFolderLike(b)) return IsFolderLike(a);
    // Descending swaps the operands instead of negating the result: equal values must compare
    // false both ways, or the sort has no valid order.
    const auto ordered = [&pane](auto left, auto right) { return pane.descending ? right < left : left < right; };
    // Equal sizes, and folders among themselves, fall through to the name, which follows the same
    // direction.
    if (pane.sortColumn == 1 && !IsFolderLike(a) && a.size != b.size) return ordered(a.size, b.size);
    if (pane.sortColumn == 2 && a.mtime != b.mtime) return ordered(a.mtime, b.mtime);
    const int byName = CompareNames(a.name, b.name);
    return pane.descending ? byName > 0 : byName < 0;
}

// Runs after each listing because the rows may have shrunk: cursor 9 with 5 rows left becomes 4,
// and with no rows at all it becomes 0.
void ClampCursor(Pane& pane) {
    const std::int32_t last = std::max(pane.Rows(), 1) - 1;
    pane.cursor = std::clamp(pane.cursor, 0, last);
    pane.anchor = std::clamp(pane.anchor, 0, last);
}

void TakeListing(std::uint64_t session, std::int32_t index, std::uint64_t generation, fx::Listing listing) {
    State* state = StateFor(session);
    // Only the reply to the latest request counts. If generation 5 is still on its way when
    // Refresh issues 6, reply 5 is dropped here and `loading` stays set until 6 arrives.
    if (state == nullptr || state->panes[index].generation != generation) return;
    Pane& pane = state->panes[index];
    pane.loading = false;
    if (!listing.ok) {
        pane.error = std::move(listing.error);
        // A failed re-listing keeps the rows already shown and only stores the error; the toast is
        // for a folder that has nothing to show.
        if (!pane.path.empty() && pane.entries.empty()) Toast(*state, pane.error);
    } else {
        pane.entries = std::move(listing.entries);
        SortEntries(pane);
        // The selection is kept by name so that it survives a re-listing; names that are gone must
        // leave it.
        std::erase_if(pane.selection, [&pane](const std::wstring& name) {
            return std::ranges::none_of(pane.entries, [&name](const fx::FxEntry& entry) { return entry.name == name; });
        });
        if (!pane.focusName.empty()) {
            // Compared without case, so the cursor finds the row even if the listing spells the
            // name differently. Without a match the cursor stays where it was.
            const std::wstring focus = Lower(pane.focusName);
            for (std::int32_t row = 0; row < pane.Rows(); ++row) {
                const fx::FxEntry* entry = pane.EntryAt(row);
                if (entry != nullptr && Lower(entry->name) == focus) {
                    pane.cursor = row;
                    break;
                }
            }
            pane.focusName.clear();
        }
    }
    ClampCursor(pane);
    // Marks compare both panes, so new entries in one of them can change the marks of the other.
    RecomputeMarks(*state);
    Redraw();
}

}  // namespace

std::wstring Lower(std::wstring_view text) {
    std::wstring lower(text);
    for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
    return lower;
}

bool IsRootPath(std::wstring_view path) { return path == L"/" || path.size() < 4; }

// At the roots list there is no folder to join to, so the entry's own name is the whole path.
std::wstring FullPath(const Pane& pane, const fx::FxEntry& entry) {
    return pane.path.empty() ? entry.name : fx::JoinPath(pane.path, entry.name);
}

void SortEntries(Pane& pane) {
    std::ranges::stable_sort(pane.entries,
                             [&pane](const fx::FxEntry& a, const fx::FxEntry& b) { return Before(pane, a, b); });
}

void Refresh(std::uint64_t session, std::int32_t index) {
    State* state = StateFor(session);
    const std::shared_ptr<fx::FileXferClient> client = ClientFor(session);
    if (state == nullptr || !client) return;
    Pane& pane = state->panes[index];
    pane.loading = true;
    pane.error.clear();
    // Bumped before the request goes out, which makes replies to earlier requests stale. The
    // callback takes the session and index, not a pointer to the pane, because the state may be
    // gone when the reply comes.
    const std::uint64_t generation = ++pane.generation;
    client->List(pane.side, pane.path, [session, index, generation](fx::Listing listing) {
        TakeListing(session, index, generation, std::move(listing));
    });
    Redraw();
}

void Navigate(std::uint64_t session, std::int32_t index, std::wstring path, std::wstring focus) {
    State* state = StateFor(session);
    if (state == nullptr) return;
    Pane& pane = state->panes[index];
    pane.path = std::move(path);
    if (!state->peerName.empty()) {
        auto& remembered = RememberedPaths()[state->peerName];
        (index == 0 ? remembered.first : remembered.second) = pane.path;
    }
    pane.cursor = 0;
    pane.top = 0;
    pane.anchor = 0;
    pane.selection.clear();
    pane.focusName = std::move(focus);
    // Emptied before Refresh so that rows of the old folder never stand under the new path, and so
    // that TakeListing sees an empty pane and shows a toast if the listing fails.
    pane.entries.clear();
    Refresh(session, index);
}

// The selected entries in display order, or the cursor's entry when nothing is selected; empty on
// the ".." row. The pointers lead into `pane.entries` and are good only until that is sorted,
// cleared or replaced.
std::vector<const fx::FxEntry*> Items(const Pane& pane) {
    std::vector<const fx::FxEntry*> items;
    for (const fx::FxEntry& entry : pane.entries) {
        if (pane.selection.contains(entry.name)) items.push_back(&entry);
    }
    if (items.empty()) {
        if (const fx::FxEntry* entry = pane.EntryAt(pane.cursor)) items.push_back(entry);
    }
    return items;
}

void GoUp(std::uint64_t session, std::int32_t index) {
    const State* state = StateFor(session);
    if (state == nullptr || state->panes[index].path.empty()) return;
    const std::wstring& path = state->panes[index].path;
    // Worked out before Navigate, which overwrites the string that `path` refers to. The cursor
    // then lands on the folder just left.
    std::wstring focus = IsRootPath(path) ? std::wstring() : fx::LeafName(path);
    Navigate(session, index, fx::ParentPath(path), std::move(focus));
}

}  // namespace vorlyn::files::detail
