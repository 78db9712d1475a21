// What the view's buttons and clickable areas do, by action number; the quarter-second tick; the toast line.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "filexfer/panel/panel_action_numbers.h"
#include "filexfer/panel/panel_internal.h"
#include "filexfer/panel/panel_model.h"

namespace vorlyn::files {

namespace {

// The job on row `row` of the transfers list, by the given operation of the client.
void JobAction(const State& state, fx::FileXferClient* client, std::int32_t row,
               void (fx::FileXferClient::*operation)(std::uint64_t)) {
    // Rows are numbered when the panel is painted, and Tick replaces the list in between, so the
    // row is checked against the present length. The client gets the job's id, not its row.
    if (client == nullptr || row < 0 || row >= static_cast<std::int32_t>(state.jobs.size())) return;
    (client->*operation)(state.jobs[static_cast<std::size_t>(row)].id);
}

void HeaderClick(State& state, std::int32_t index, std::uint32_t column) {
    Pane& pane = state.panes[index];
    if (column != pane.sortColumn) {
        pane.sortColumn = column;
        // A newly chosen column starts ascending for names (column 0) and descending for the other
        // two, so the biggest or latest come first. A second click on the same column turns the
        // order round.
        pane.descending = column != 0;
    } else {
        pane.descending = !pane.descending;
    }
    detail::SortEntries(pane);
    detail::Redraw();
}

// Carries out the numbers below kHeaderBase. `client` may be null once the session is detached, so
// each case that calls it checks first; the others work on the panel's state alone.
void Button(State& state, std::uint64_t session, fx::FileXferClient* client, std::int32_t action) {
    using namespace action;
    switch (action) {
        case kClose:
            Toggle(session);
            detail::Relayout();
            break;
        case kPauseScreen:
            if (client != nullptr) client->SetPauseScreen(!client->PauseScreen());
            detail::Redraw();
            break;
        case kCompare:
            state.compare = !state.compare;
            // The marks colour the names while comparing, so they are worked out again before the
            // redraw.
            detail::RecomputeMarks(state);
            detail::Redraw();
            break;
        case kRefresh:
            detail::Refresh(session, 0);
            detail::Refresh(session, 1);
            break;
        case kLeftDrives:
        case kRightDrives: {
            const std::int32_t index = action == kLeftDrives ? 0 : 1;
            state.activePane = index;
            // An empty path stands for the list of drives and folders at the top.
            detail::Navigate(session, index, {}, {});
            break;
        }
        case kCopy: DoCopy(state, false, -1, {}); break;
        case kMove: DoCopy(state, true, -1, {}); break;
        case kNewFolder: DoNameInput(state, false); break;
        case kDelete: DoDelete(state); break;
        case kRename: DoNameInput(state, true); break;
        case kSelectDifferent: SelectDifferent(state); break;
        case kPauseAll:
            if (client != nullptr) client->Pause(0);
            break;
        case kResumeAll:
            if (client != nullptr) client->Resume(0);
            break;
        case kClearFinished:
            if (client != nullptr) client->ClearFinished();
            break;
        default: break;
    }
}

// A move that left items out (skipped conflicts, unusable names) keeps them at the source: say how many.
void ReportSkippedMoves(State& state, const std::vector<fx::JobView>& before) {
    for (const fx::JobView& job : state.jobs) {
        if (!job.move || job.skipped == 0 || job.state != fx::JobState::kDone) continue;
        // A job that was done in the previous snapshot has had its toast, so each move is reported
        // on one tick only, the first that sees it done.
        const bool seen = std::ranges::any_of(before, [&job](const fx::JobView& old) {
            return old.id == job.id && old.state == fx::JobState::kDone;
        });
        if (seen) continue;
        const std::wstring count = std::to_wstring(job.skipped);
        const std::wstring of = L" of \u201C" + job.name + L"\u201D; ";
        detail::Toast(state, job.skipped == 1 ? L"Skipped 1 item" + of + L"it stays where it was."
                                              : L"Skipped " + count + L" items" + of + L"they stay where they were.");
    }
}

}  // namespace

namespace detail {

void Toast(State& state, std::wstring text) {
    state.toast = std::move(text);
    // The painter leaves the toast out once Now() reaches this time; the redraw at the end of each
    // Tick then takes it off the screen.
    state.toastUntil = Now() + 5.0;
    Redraw();
}

}  // namespace detail

// Sorts the number into its range, testing from the highest base down, since each test has only a
// lower bound. 4002 answers the prompt with 2, 2003 resumes the job at index 3, and 112 clicks
// column 2 of pane 1.
void RunAction(std::int32_t action) {
    using namespace action;
    const std::uint64_t session = ShownId();
    State* state = StateFor(session);
    // 0 is what ActionAt gives for a point outside every clickable area.
    if (state == nullptr || action == 0) return;
    // This shared pointer keeps the client alive for the whole action, even if another thread
    // detaches the session meanwhile.
    const std::shared_ptr<fx::FileXferClient> client = ClientFor(session);
    if (action >= kPromptBase) {
        if (state->prompts.empty()) return;
        const Prompt& front = state->prompts.front();
        // The typed name is copied out before ChoosePrompt gets the state to change. Other kinds
        // of prompt carry no text.
        std::wstring text = front.kind == PromptKind::kNameInput ? detail::EditText(front.input) : std::wstring();
        ChoosePrompt(*state, action - kPromptBase, std::move(text));
        return;
    }
    // While a prompt waits, the areas behind it are still registered, but their actions do
    // nothing.
    if (!state->prompts.empty()) return;
    if (action >= kCancelBase) {
        JobAction(*state, client.get(), action - kCancelBase, &fx::FileXferClient::Cancel);
    } else if (action >= kResumeBase) {
        JobAction(*state, client.get(), action - kResumeBase, &fx::FileXferClient::Resume);
    } else if (action >= kPauseBase) {
        JobAction(*state, client.get(), action - kPauseBase, &fx::FileXferClient::Pause);
    } else if (action >= kHeaderBase) {
        const std::int32_t pane = (action - kHeaderBase) / 10;
        const std::int32_t column = (action - kHeaderBase) % 10;
        // The range has room for numbers that name no column: 115 gives pane 1, column 5, and is
        // dropped here.
        if (pane <= 1 && column <= 2) HeaderClick(*state, pane, static_cast<std::uint32_t>(column));
    } else {
        Button(*state, session, client.get(), action);
    }
}

void Tick() {
    const std::uint64_t session = ShownId();
    State* state = StateFor(session);
    const std::shared_ptr<fx::FileXferClient> client = ClientFor(session);
    if (state == nullptr || !client) return;
    // The old list is kept for one comparison, which shows the moves that finished since the last
    // tick.
    const std::vector<fx::JobView> before = std::exchange(state->jobs, client->Snapshot());
    ReportSkippedMoves(*state, before);
    const auto done = static_cast<std::uint32_t>(
        std::ranges::count_if(state->jobs, [](const fx::JobView& job) { return job.state == fx::JobState::kDone; }));
    // A lower count refreshes both panes as well as a higher one, for instance after finished jobs
    // leave the list.
    if (done != state->doneCount) {
        state->doneCount = done;
        detail::Refresh(session, 0);
        detail::Refresh(session, 1);
    }
    detail::Redraw();
}

}  // namespace vorlyn::files
