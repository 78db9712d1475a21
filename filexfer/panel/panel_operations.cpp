// What the panel does with files: opening folders, copy and move between the panes, delete, new folder and
// rename, and files dropped from the desktop onto the remote pane.

#include <utility>
#include <vector>

#include "filexfer/fx_disk_entries.h"
#include "filexfer/fx_paths.h"
#include "filexfer/panel/panel_internal.h"
#include "filexfer/panel/panel_model.h"
#include "filexfer/panel/panel_prompts.h"

namespace vorlyn::files {

namespace {

// A name typed for this computer: not empty, not "." or "..", no "/".
bool IsLocalName(const std::wstring& name) {
    // A "/" would make the joined path lead into another folder, and "." or ".." would name an
    // existing one.
    return !name.empty() && name != L"." && name != L".." && name.find(L'/') == std::wstring::npos;
}

// After a new folder or a rename: the error if any, then the pane listed again with the cursor on `name`.
void AfterNameChange(std::uint64_t session, std::int32_t index, std::wstring name, bool ok, std::wstring error) {
    // Looked up again by id, since the session may have detached while the request was running.
    State* state = StateFor(session);
    if (state == nullptr) return;
    if (!ok) detail::Toast(*state, std::move(error));
    // Set before Refresh so the listing it asks for finds it. After a failure the name is usually
    // not in the listing, and the cursor then stays put.
    state->panes[index].focusName = std::move(name);
    detail::Refresh(session, index);
}

}  // namespace

void OpenCursor(State& state, std::int32_t index) {
    const std::uint64_t session = detail::SessionOf(state);
    const Pane& pane = state.panes[index == 0 ? 0 : 1];
    const fx::FxEntry* entry = pane.EntryAt(pane.cursor);
    if (entry == nullptr) {
        // With a folder open, row 0 has no entry because it is the ".." row. Any other row without
        // an entry, such as row 0 of an empty roots list, does nothing.
        if (!pane.path.empty() && pane.cursor == 0) detail::GoUp(session, index == 0 ? 0 : 1);
        return;
    }
    if (entry->kind == fx::EntryKind::kFile) return;
    // FullPath builds its own string, which matters because Navigate clears the entries that
    // `entry` points into.
    detail::Navigate(session, index == 0 ? 0 : 1, detail::FullPath(pane, *entry), {});
}

void DoCopy(State& state, bool move, std::int32_t from, std::wstring dst) {
    const std::uint64_t session = detail::SessionOf(state);
    std::shared_ptr<fx::FileXferClient> client = ClientFor(session);
    if (!client) return;
    // Any value but 0 or 1 means the active pane, not just -1.
    const std::int32_t source = from == 0 || from == 1 ? from : detail::ActiveIndex(state);
    Pane& pane = state.panes[source];
    if (pane.path.empty()) return detail::Toast(state, L"Open a folder first - drives themselves cannot be copied.");
    // With two panes, 1 - source is the other one: 0 gives 1 and 1 gives 0.
    std::wstring destination = dst.empty() ? state.panes[1 - source].path : std::move(dst);
    if (destination.empty()) return detail::Toast(state, L"Open a destination folder on the other side first.");
    std::vector<fx::Source> sources;
    std::size_t unusable = 0;
    for (const fx::FxEntry* entry : detail::Items(pane)) {
        if (entry->kind == fx::EntryKind::kDrive) continue;
        // A remote name lands as a name in a folder of this computer: it must stay one plain name there.
        if (pane.side == fx::Side::kRemote && !fx::IsPlainLeafName(entry->name)) {
            ++unusable;
            continue;
        }
        sources.push_back({fx::JoinPath(pane.path, entry->name), entry->kind == fx::EntryKind::kFolder, entry->size,
                           entry->mtime});
    }
    // Tells an empty choice apart from one where every name was refused, so the toast gives the
    // real reason.
    if (sources.empty()) {
        return detail::Toast(state, unusable == 0 ? L"Nothing selected." : UnusableNamesText(unusable));
    }
    // The rest still goes ahead: of five selected items with two unusable names, the toast counts
    // two and three are copied.
    if (unusable != 0) detail::Toast(state, UnusableNamesText(unusable));
    // A copy leaves the originals alone, so it is queued without asking. A move goes through the
    // prompt below and keeps the selection.
    if (!move) {
        client->Enqueue(pane.side, sources, destination, false);
        pane.selection.clear();
        detail::Redraw();
        return;
    }
    const fx::Side side = pane.side;
    // Read before the call below, because the order in which arguments are evaluated is not fixed
    // and the lambda moves `sources` away.
    const std::size_t count = sources.size();
    detail::PushPrompt(state, MovePrompt(count, side, [client = std::move(client), side, sources = std::move(sources),
                                                       destination = std::move(destination)](std::int32_t value) {
        // The sources and destination were fixed when the question was asked, so later navigation
        // or selection changes do not alter what is moved. Cancel and other values queue nothing.
        if (value == 1) client->Enqueue(side, sources, destination, true);
    }));
}

void NavigateTo(State& state, std::int32_t pane, std::wstring path) {
    if (pane != 0 && pane != 1) return;
    detail::Navigate(detail::SessionOf(state), pane, std::move(path), {});
}

void ShowToast(State& state, std::wstring text) { detail::Toast(state, std::move(text)); }

// Works in two steps: the prompt's answer starts the deletion, and the client's reply updates the
// pane. The paths are collected up front, so what gets deleted is what the prompt asked about.
void DoDelete(State& state) {
    const std::uint64_t session = detail::SessionOf(state);
    std::shared_ptr<fx::FileXferClient> client = ClientFor(session);
    const std::int32_t index = detail::ActiveIndex(state);
    const Pane& pane = state.panes[index];
    if (!client || pane.path.empty()) return;
    std::vector<std::wstring> paths;
    for (const fx::FxEntry* entry : detail::Items(pane)) paths.push_back(fx::JoinPath(pane.path, entry->name));
    if (paths.empty()) return;
    const fx::Side side = pane.side;
    // `paths` is copied into the lambda, not moved, because DeletePrompt still reads it for the
    // title.
    auto done = [client = std::move(client), side, paths, session, index](std::int32_t value) {
        if (value != 1) return;
        client->Delete(side, paths, [session, index](bool ok, std::wstring error) {
            State* state = StateFor(session);
            if (state == nullptr) return;
            if (!ok) detail::Toast(*state, std::move(error));
            // Done on failure too, since some of the items may be gone by then; the new listing
            // shows what is left.
            state->panes[index].selection.clear();
            detail::Refresh(session, index);
        });
    };
    detail::PushPrompt(state, DeletePrompt(paths, side, std::move(done)));
}

void DoNameInput(State& state, bool rename) {
    const std::uint64_t session = detail::SessionOf(state);
    std::shared_ptr<fx::FileXferClient> client = ClientFor(session);
    const std::int32_t index = detail::ActiveIndex(state);
    const Pane& pane = state.panes[index];
    if (!client || pane.path.empty()) return detail::Toast(state, L"Open a folder first.");
    const fx::FxEntry* entry = pane.EntryAt(pane.cursor);
    // The ".." row has no entry to rename. A new folder does not need one and can be made from any
    // row.
    if (rename && entry == nullptr) return;
    std::wstring oldName = rename ? entry->name : std::wstring();
    // The folder's path is captured by value, so the change lands in the folder where it was asked
    // for even if the pane has moved on by the time of the answer.
    auto done = [client = std::move(client), session, index, side = pane.side, path = pane.path, oldName,
                 rename](std::int32_t value, std::wstring text) {
        if (value != 1) return;
        // Trailing spaces go before the checks: "docs  " is tested as "docs", and a local name of
        // spaces alone becomes empty and is refused.
        std::wstring name = std::move(text);
        while (name.ends_with(L' ')) name.pop_back();
        State* state = StateFor(session);
        if (state == nullptr) return;
        // The side where the name will live decides the rule, not the computer it was typed on.
        const bool allowed = side == fx::Side::kRemote ? fx::IsSafeName(name) : IsLocalName(name);
        if (!allowed) return detail::Toast(*state, L"That name is not allowed.");
        // Compared exactly, so a change of case alone is still sent as a rename.
        if (rename && name == oldName) return;
        auto finished = [session, index, name](bool ok, std::wstring error) {
            AfterNameChange(session, index, name, ok, std::move(error));
        };
        if (rename) {
            client->Rename(side, fx::JoinPath(path, oldName), fx::JoinPath(path, name), std::move(finished));
        } else {
            client->MakeDir(side, fx::JoinPath(path, name), std::move(finished));
        }
    };
    // The lambda above already holds its own copy of `oldName`, so it can be moved out here as the
    // field's first text.
    detail::PushPrompt(state, NamePrompt(rename, rename ? std::move(oldName) : L"New folder", std::move(done)));
}

// Returns true only when something was queued. The target is the remote pane's folder, whichever
// pane is active.
bool DropUriList(std::string_view uriList) {
    const std::uint64_t session = ShownId();
    State* state = StateFor(session);
    const std::shared_ptr<fx::FileXferClient> client = ClientFor(session);
    if (state == nullptr || !client) return false;
    const std::wstring& folder = state->panes[1].path;
    if (folder.empty()) {
        detail::Toast(*state, L"Open a folder on the remote PC first.");
        return false;
    }
    std::vector<fx::Source> sources;
    for (std::wstring& path : PathsFromUriList(uriList)) {
        const std::optional<fx::FxEntry> item = fx::disk::StatItem(path);
        // Paths that cannot be looked up are skipped without a word, and the others still go.
        if (!item) continue;
        sources.push_back({std::move(path), item->kind == fx::EntryKind::kFolder, item->size, item->mtime});
    }
    if (sources.empty()) return false;
    client->Enqueue(fx::Side::kLocal, sources, folder, false);
    return true;
}

}  // namespace vorlyn::files
