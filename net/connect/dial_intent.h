#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace vorlyn {

// What one dial took from the dial intent; a verified route carries it into its viewer session.
struct DialFlags {
    bool directCall = false;
    bool videoCall = false;
    bool meetingRoomRemote = false;
    bool conversation = false;
    std::uint64_t linkedCall = 0;
    std::string target;
    std::string dialPassword;
    bool passwordTyped = false;
};

// What the user dials now. g_pendingTargetMutex also guards the typed password and its flag.
extern std::mutex g_pendingTargetMutex;
extern std::string g_pendingConnectTarget;
extern std::string g_nextDialPassword;
extern bool g_nextDialPasswordTyped;

// The rest of the dial intent, written by the application shell before (or while) a dial runs.
extern std::atomic<std::uint32_t> g_nextDialCall;  // 0 none, 1 voice call, 2 video call, 3 remote access from a meeting
extern std::atomic<bool> g_nextDialIsMeeting;
extern std::atomic<bool> g_callDialCancelled;
extern std::atomic<std::uint64_t> g_nextLinkedCall;
extern std::atomic<std::uint64_t> g_mediaConversationViewer;  // non-zero while a conversation runs

extern std::atomic<std::uint64_t> g_nextViewerSessionId;  // starts at 1

void SetPendingConnectTarget(const std::string& target);
// The pending target with each byte widened to one wide character.
std::wstring PendingConnectTargetW();
void SetNextDialPassword(const std::string& password);
void SetNextDialPasswordTyped(bool typed);

// The one-time reconnect credential for a target the user restarted remotely a moment ago; empty
// when there is none or no source is installed.
std::string RecentRestartPassword(const std::string& target);
// The viewer installs where the credentials are kept; null removes it. Any thread.
using RestartPasswordSource = std::string (*)(const std::string& target);
void SetRestartPasswordSource(RestartPasswordSource source);

}  // namespace vorlyn
