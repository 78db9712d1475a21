// The panel's prompts: what each asks, the queue that shows them one at a time, and the engine's conflict
// question turned into one.

#include "filexfer/panel/panel_prompts.h"

#include <algorithm>
#include <utility>

#include "filexfer/fx_paths.h"
#include "filexfer/panel/panel_internal.h"
#include "filexfer/panel/panel_model.h"

namespace vorlyn::files {

namespace {

std::wstring Count(std::size_t count) { return std::to_wstring(count); }

}  // namespace

// Only builds the question; nothing moves until `done` gets 1. The text follows the direction:
// from the remote side the copies land here and the originals go to the remote Recycle Bin.
Prompt MovePrompt(std::size_t count, fx::Side from, std::function<void(std::int32_t value)> done) {
    const bool fromRemote = from == fx::Side::kRemote;
    Prompt prompt;
    prompt.kind = PromptKind::kConfirmation;
    prompt.title = L"Move " + Count(count) + (count == 1 ? L" item?" : L" items?");
    prompt.text = std::wstring(L"They are copied to ") + (fromRemote ? L"this computer" : L"the remote PC") +
                  L", then the originals go to " +
                  (fromRemote ? L"the Recycle Bin on the remote PC." : L"the Trash on this computer.");
    prompt.buttons = {{L"Cancel", 0}, {L"Move", 1}};
    // Fits the one-argument callback to the two-argument one of Prompt; a confirmation has no text
    // to pass on.
    prompt.done = [done = std::move(done)](std::int32_t value, std::wstring) { done(value); };
    return prompt;
}

Prompt DeletePrompt(const std::vector<std::wstring>& paths, fx::Side side,
                    std::function<void(std::int32_t value)> done) {
    Prompt prompt;
    prompt.kind = PromptKind::kConfirmation;
    // A single item is named so the user sees which one it is. `front` is read only when there is
    // exactly one path, so an empty list does no harm.
    prompt.title = paths.size() == 1 ? L"Delete " + fx::LeafName(paths.front()) + L"?"
                                     : L"Delete " + Count(paths.size()) + L" items?";
    prompt.text = side == fx::Side::kRemote
                      ? L"They go to the Recycle Bin on the remote PC, where they can be restored."
                      : L"They go to the Trash on this computer, where they can be restored.";
    prompt.buttons = {{L"Cancel", 0}, {L"Delete", 1}};
    prompt.done = [done = std::move(done)](std::int32_t value, std::wstring) { done(value); };
    return prompt;
}

Prompt NamePrompt(bool rename, std::wstring input, std::function<void(std::int32_t value, std::wstring text)> done) {
    Prompt prompt;
    prompt.kind = PromptKind::kNameInput;
    prompt.title = rename ? L"Rename" : L"New folder";
    prompt.input = std::move(input);
    prompt.buttons = {{L"Cancel", 0}, {rename ? L"Rename" : L"Create", 1}};
    // Passed on unwrapped, since this is the one kind of prompt whose caller needs the edited
    // text.
    prompt.done = std::move(done);
    return prompt;
}

Prompt ConflictPrompt(const std::wstring& target, bool targetIsRemote,
                      std::function<void(fx::Conflict answer)> done) {
    Prompt prompt;
    prompt.kind = PromptKind::kChoice;
    // The title shows just the file's name and the text just its folder's name, which keeps long
    // paths out of the box.
    prompt.title = L"Replace " + fx::LeafName(target) + L"?";
    prompt.text = L"A file with this name is already in \u201C" + fx::LeafName(fx::ParentPath(target)) + L"\u201D on " +
                  (targetIsRemote ? L"the remote PC" : L"this computer") + L", with a different size or date.";
    // The values are those ConflictAnswer reads and do not follow the buttons' order, so a number
    // changed here must change there too.
    prompt.buttons = {{L"Skip all", 4}, {L"Skip", 2}, {L"Replace all", 3}, {L"Replace", 1}};
    prompt.done = [done = std::move(done)](std::int32_t value, std::wstring) { done(ConflictAnswer(value)); };
    return prompt;
}

// Skip's own value 2 has no case and reaches the default together with 0. An unexpected value
// therefore never replaces a file.
fx::Conflict ConflictAnswer(std::int32_t value) {
    switch (value) {
        case 1: return fx::Conflict::kReplace;
        case 3: return fx::Conflict::kReplaceAll;
        case 4: return fx::Conflict::kSkipAll;
        default: return fx::Conflict::kSkip;
    }
}

std::wstring UnusableNamesText(std::size_t count) {
    return count == 1 ? L"Left out 1 item whose name cannot be used on this computer."
                      : L"Left out " + Count(count) + L" items whose names cannot be used on this computer.";
}

// Takes the front prompt off the queue before its callback runs, because the callback may push
// another prompt or a toast. With two waiting, answering the first leaves the second at the front
// when `done` is called.
void ChoosePrompt(State& state, std::int32_t value, std::wstring text) {
    if (state.prompts.empty()) return;
    // Moved out as a whole so that the callback outlives its place in the queue.
    Prompt front = std::move(state.prompts.front());
    state.prompts.pop_front();
    if (front.kind == PromptKind::kNameInput) {
        // The field belongs to the prompt being closed, so it goes before `done` runs.
        detail::HideEdit();
    } else {
        // Other kinds have no edit field, so whatever text the caller sent is not passed on.
        text.clear();
    }
    // The state is used again after this call, so a callback must not destroy it.
    if (front.done) front.done(value, std::move(text));
    detail::Redraw();
}

namespace detail {

// Goes to the back, so a question already on screen is not replaced by a new one.
void PushPrompt(State& state, Prompt prompt) {
    state.prompts.push_back(std::move(prompt));
    Redraw();
}

// Each way through either answers the job or finds the client gone: no panel state means skip,
// otherwise the answer comes from the prompt.
void AskConflict(std::uint64_t session, const std::weak_ptr<fx::FileXferClient>& weak, std::uint64_t job,
                 const std::wstring& target, bool targetIsRemote) {
    // If the client has ended there is no job left to answer. Once locked, the prompt's callback
    // keeps it alive until the question is answered or dropped.
    std::shared_ptr<fx::FileXferClient> client = weak.lock();
    if (!client) return;
    State* state = StateFor(session);
    if (state == nullptr) {
        // Nobody opened the panel of this session (jobs taken over after a reconnect): nobody to ask.
        client->ResolveConflict(job, fx::Conflict::kSkip);
        return;
    }
    PushPrompt(*state, ConflictPrompt(target, targetIsRemote, [client = std::move(client), job](fx::Conflict answer) {
        client->ResolveConflict(job, answer);
    }));
    // A closed panel would hide the question, so it is opened. Relayout is needed only then, as an
    // open panel already has its place.
    if (!state->open) {
        state->open = true;
        Relayout();
    }
}

}  // namespace detail

}  // namespace vorlyn::files
