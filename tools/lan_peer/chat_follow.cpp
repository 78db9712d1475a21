/*
 * Sends a list of chat lines, the first by itself and one more per signal, and reports how each
 * snapshot of the chat differs from what was reported before. Poll waits for a session that offers
 * chat, counts the lines already there as history and installs the change hook. From then on Look
 * runs both from the hook and from Poll, and its mutex guards the remembered counts and states.
 */
#include "tools/lan_peer/chat_follow.h"

#include <signal.h>

#include <atomic>
#include <mutex>

#include "calls/supportchat/viewer_support_chat.h"
#include "tools/lan_peer/peer_process.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn::lanpeer {

namespace {

std::atomic<int> g_nextRequests{0};

void OnNextLine(int) { g_nextRequests.fetch_add(1); }

const char* StateName(std::uint8_t state) {
    switch (state) {
        case supportchat::kStateSending: return "sending";
        case supportchat::kStateSent: return "sent";
        case supportchat::kStateDelivered: return "delivered";
        case supportchat::kStateSeen: return "seen";
        case supportchat::kStateNotSent: return "not-sent";
        default: return "none";
    }
}

}  // namespace

struct ChatFollow::State {
    std::vector<std::string> lines;
    std::size_t sent = 0;
    int requestsTaken = 0;
    std::uint64_t session = 0;
    std::mutex mutex;  // the change hook runs on the receive thread and the send queue
    std::size_t historyLines = 0;
    // The last state reported for each own line, indexed by its position among this session's own
    // lines.
    std::vector<std::uint8_t> ownStates;
    std::size_t peerLines = 0;
    bool typing = false;

    // Reports what differs from the last look; called by the change hook after every change.
    void Look() {
        // Looks are reported in the order they were taken.
        std::lock_guard lock(mutex);
        supportchat::viewer::Snapshot snapshot;
        if (session == 0 || !supportchat::viewer::Snap(session, snapshot)) return;
        std::size_t own = 0, peer = 0, index = 0;
        for (const supportchat::Line& line : snapshot.lines) {
            // Dividers are passed over before the index moves, which matches how Poll counted the
            // history. With two history lines, the third line that is no divider is the first one
            // examined.
            if (line.divider != 0 || index++ < historyLines) continue;
            if (line.outgoing == 0) {
                // `peer` is counted afresh in each look, so a line is new only when its position
                // exceeds peerLines: after two reported lines, only the third and later ones are
                // reported.
                if (++peer > peerLines) Report("chat message " + line.text);
                continue;
            }
            // Starting from "none" makes the line's first real state a change, and so a report.
            if (own == ownStates.size()) ownStates.push_back(supportchat::kStateNone);
            if (ownStates[own] != line.state) {
                ownStates[own] = line.state;
                Report("chat state " + std::to_string(own + 1) + " " + StateName(line.state));
            }
            ++own;
        }
        // The count never goes down, so a shorter snapshot cannot cause old lines to be reported
        // again.
        peerLines = std::max(peerLines, peer);
        if (snapshot.typing != typing) {
            typing = snapshot.typing;
            Report(std::string("chat typing ") + (typing ? "on" : "off"));
        }
    }
};

ChatFollow::ChatFollow(std::vector<std::string> lines) : state_(new State{.lines = std::move(lines)}) {
    HandleSignal(SIGUSR1, OnNextLine);
}

ChatFollow::~ChatFollow() {
    // The hook holds a reference to the State, so it is taken out before the State is deleted.
    supportchat::viewer::SetChangeHook(nullptr);
    delete state_;
}

void ChatFollow::Poll() {
    State& state = *state_;
    if (state.session == 0) {
        const auto sessions = ViewerSessionsSnapshot();
        if (sessions.empty() || !supportchat::viewer::Available(sessions.front()->id)) return;
        supportchat::viewer::Snapshot snapshot;
        if (!supportchat::viewer::Snap(sessions.front()->id, snapshot)) return;
        std::size_t history = 0;
        for (const supportchat::Line& line : snapshot.lines) history += line.divider == 0 ? 1 : 0;
        // Look reads historyLines and session, so both are set before the hook can run. The direct
        // Look after installing it catches changes made since the snapshot above.
        state.historyLines = history;
        state.session = sessions.front()->id;
        Report("chat history " + std::to_string(history));
        supportchat::viewer::SetChangeHook([&state] { state.Look(); });
        state.Look();
    }
    const int requests = g_nextRequests.load();
    const bool due = state.sent == 0 || requests > state.requestsTaken;
    if (due && state.sent < state.lines.size()) {
        // The first line uses up no request, so a signal that came before it still releases the
        // second line on the next Poll.
        if (state.sent > 0) ++state.requestsTaken;
        supportchat::viewer::Send(state.session, state.lines[state.sent++]);
    }
    supportchat::viewer::MarkSeen(state.session);
    state.Look();
}

}  // namespace vorlyn::lanpeer
