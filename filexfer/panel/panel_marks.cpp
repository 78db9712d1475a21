// The compare marks: which names one side has alone, which file is the newer of two, which count as the same;
// and selecting what the other side lacks.

#include <map>

#include "filexfer/fx_times.h"
#include "filexfer/panel/panel_internal.h"
#include "filexfer/panel/panel_model.h"

namespace vorlyn::files {

namespace detail {

namespace {

// Lower-cased name to entry; a later entry of the same name wins.
std::map<std::wstring, const fx::FxEntry*> ByName(const Pane& pane) {
    std::map<std::wstring, const fx::FxEntry*> names;
    for (const fx::FxEntry& entry : pane.entries) names[Lower(entry.name)] = &entry;
    return names;
}

}  // namespace

void RecomputeMarks(State& state) {
    Pane& left = state.panes[0];
    Pane& right = state.panes[1];
    left.marks.clear();
    right.marks.clear();
    if (!state.compare || left.path.empty() || right.path.empty()) return;
    const auto leftNames = ByName(left);
    const auto rightNames = ByName(right);
    for (const auto& [name, a] : leftNames) {
        const auto other = rightNames.find(name);
        if (other == rightNames.end()) {
            left.marks[name] = Mark::kOnlyHere;
            continue;
        }
        const fx::FxEntry* b = other->second;
        if (a->kind != fx::EntryKind::kFile || b->kind != fx::EntryKind::kFile ||
            fx::LooksIdentical(a->size, a->mtime, b->size, b->mtime)) {
            left.marks[name] = Mark::kSame;
            right.marks[name] = Mark::kSame;
        } else if (a->mtime >= b->mtime) {
            left.marks[name] = Mark::kNewer;
        } else {
            right.marks[name] = Mark::kNewer;
        }
    }
    for (const auto& [name, entry] : rightNames) {
        if (!leftNames.contains(name)) right.marks[name] = Mark::kOnlyHere;
    }
}

}  // namespace detail

void SelectDifferent(State& state) {
    Pane& pane = state.panes[detail::ActiveIndex(state)];
    pane.selection.clear();
    for (const fx::FxEntry& entry : pane.entries) {
        const auto mark = pane.marks.find(detail::Lower(entry.name));
        if (mark != pane.marks.end() && (mark->second == Mark::kOnlyHere || mark->second == Mark::kNewer)) {
            pane.selection.insert(entry.name);
        }
    }
    if (pane.selection.empty()) detail::Toast(state, L"Nothing on this side is new or newer.");
    detail::Redraw();
}

}  // namespace vorlyn::files
