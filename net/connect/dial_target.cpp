/*
 * Turns what the user typed into a connection attempt. An address is dialled directly over TCP; a
 * device ID is looked for on the local network first and then handed to the rendezvous. DialTarget
 * begins a new dial before either path starts, so that CurrentDialEnded answers for this attempt.
 * The steps run one after another on the calling thread, which therefore waits through the LAN
 * search and the connect timeouts, while phases, status and activity lines tell the user how far
 * it got.
 */
#include "net/connect/dial_target.h"

#include <cerrno>
#include <mutex>
#include <system_error>

#include "directory/connection_history.h"
#include "foundation/activity_log.h"
#include "foundation/logger.h"
#include "net/connect/dial_generation.h"
#include "net/connect/dial_intent.h"
#include "net/connect/dialled_id.h"
#include "net/connect/direct_viewer_session.h"
#include "net/connect/rendezvous_request.h"
#include "net/connect/ui_hooks.h"

namespace vorlyn {

namespace {

constexpr std::size_t kDeviceIdDigits = 9;
constexpr int kAddressConnectTimeoutMs = 3000;
constexpr int kLanConnectTimeoutMs = 1500;
constexpr int kRouteCheckTimeoutMs = 2000;

constexpr const char* kNotAnIdText = "That is not a 9-digit ID or an address.";
constexpr const char* kAddressUnreachableText = "Could not reach that address. Try the device ID for automatic fallback.";

std::mutex g_dialOptionsMutex;
DialOptions g_dialOptions;

// Activity lines widen each byte; they are shown, never decoded.
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::string ErrorText(int error) { return std::system_category().message(error); }

// Has no second route: when the address cannot be reached the dial fails, and the text shown
// points the user to the device ID instead.
void DialAddress(const std::string& address, const DialOptions& options) {
    const auto& log = common::Logger::GetCoreLogger();
    AppendLog(L"[*] Connecting directly to IP " + Widen(address) + L"...");
    PostConnectPhase(ConnectPhase::kConnecting, "");
    const int fd = ConnectMacTcp(address.c_str(), options.streamPort, kAddressConnectTimeoutMs);
    if (fd >= 0) {
        // The session start reports its own failures.
        StartDirectTcpViewerSession(fd, address, ConnectionHistory::kDirect, std::string(), kRouteCheckTimeoutMs);
        return;
    }
    // Saved before anything else runs, because logging and building strings may change errno.
    const int error = errno;
    log->warn("[CONNECT] Direct IP {}:{} failed: {} (errno {})", address, options.streamPort, ErrorText(error), error);
    AppendLog(L"[-] Could not connect to IP " + Widen(address));
    // The history gets the pending target, which BeginDial set to the user's own text, and not the
    // address parameter: for "localhost" that is the word and not its numeric form.
    ConnectionHistory::Instance().Record(PendingConnectTargetW(), ConnectionHistory::kFailed);
    PostConnectPhase(ConnectPhase::kFailed, kAddressUnreachableText);
    PostStatus("Direct IP connection failed (Host unreachable)", true);
}

// True when the host found on the LAN became the session, or ended the dial.
bool DialLanHost(const std::string& ip, const std::string& digits, const DialOptions& options) {
    const auto& log = common::Logger::GetCoreLogger();
    AppendLog(L"[+] Found device on local LAN (" + Widen(ip) + L"). Connecting...");
    PostConnectPhase(ConnectPhase::kConnecting, "Found on this network.");
    const int fd = ConnectMacTcp(ip.c_str(), options.streamPort, kLanConnectTimeoutMs);
    if (fd >= 0) {
        // A false result can mean a failed route or a stopped dial. CurrentDialEnded tells them
        // apart, and only the failed route goes on to the rendezvous.
        if (StartDirectTcpViewerSession(fd, ip, ConnectionHistory::kDirect, digits, kRouteCheckTimeoutMs)) return true;
        // A host whose key is not trusted ends the dial: every other route reaches the same host.
        if (CurrentDialEnded()) return true;
        log->warn("[CONNECT] LAN endpoint {} failed verification; requesting rendezvous.", ip);
    } else {
        const int error = errno;
        log->warn("[CONNECT] {} answered the LAN probe but TCP port {} failed: {} (errno {}).", ip, options.streamPort,
                  ErrorText(error), error);
    }
    AppendLog(L"[!] Found it on this network, but the direct connection failed - trying Cloud Rendezvous.");
    return false;
}

void DialDeviceId(const std::string& digits, const DialOptions& options) {
    AppendLog(L"[*] Searching local network for ID " + Widen(digits) + L"...");
    PostConnectPhase(ConnectPhase::kSearchingLan, "");
    PostStatus("Searching LAN for device...", false);

    const std::optional<std::string> found = FindDeviceOnLan(digits, options.lanProbe);
    // Returning here keeps a dial that has its session, or was stopped, from also requesting the
    // rendezvous. Both branches below lead to that same request and differ only in what the user
    // is told.
    if (found && DialLanHost(*found, digits, options)) return;

    // A host that answered but whose route failed is not tried on the LAN again.
    if (found) {
        AppendLog(L"[*] LAN connection unavailable - requesting Cloud Rendezvous connection...");
        PostConnectPhase(ConnectPhase::kConnecting, "Direct connection unavailable - trying the relay.");
    } else {
        AppendLog(L"[*] No matching LAN discovery reply - requesting Cloud Rendezvous connection...");
        PostConnectPhase(ConnectPhase::kConnecting, "No local reply - trying the relay.");
    }
    PostStatus("Connecting via Cloud Rendezvous...", false);
    RequestRendezvousConnect(digits);
}

}  // namespace

void SetDialOptionsForTesting(DialOptions options) {
    std::lock_guard lock(g_dialOptionsMutex);
    g_dialOptions = std::move(options);
}

DialOptions CurrentDialOptions() {
    std::lock_guard lock(g_dialOptionsMutex);
    // Returned as a copy made under the lock, so a running dial keeps one set of ports and probe
    // settings even if they are replaced meanwhile.
    return g_dialOptions;
}

void DialTarget(const std::string& target) {
    // Comes before the target is examined, so even text that is refused below replaces the
    // previous target and starts a new dial number.
    BeginDial(target);
    const DialOptions options = CurrentDialOptions();
    if (IsAddressTarget(target)) {
        DialAddress(target == "localhost" ? "127.0.0.1" : target, options);
        return;
    }
    const std::string digits = TargetDigits(target);
    // Counts what TargetDigits returned, so a target that yields eight or ten digits is refused
    // here, before any search or request goes out.
    if (digits.size() != kDeviceIdDigits) {
        AppendLog(L"[!] That is not a 9-digit ID or an address.");
        PostConnectPhase(ConnectPhase::kFailed, kNotAnIdText);
        return;
    }
    DialDeviceId(digits, options);
}

}  // namespace vorlyn
