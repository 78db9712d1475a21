#include "net/session_auth.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/prompt/consent_prompt.h"
#include "app/prompt/screen_permission.h"
#include "app/prompt/testing/scripted_consent_presenter.h"
#include "calls/registry/call_registry.h"
#include "calls/registry/meeting_bridge.h"
#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"
#include "foundation/process/local_device_id.h"
#include "host/session/registry/call_remote_connections.h"
#include "managed/machine_client.h"
#include "managed/managed_access.h"
#include "net/auth/password_attempt_limiter.h"
#include "net/auth/unattended_auth_manager.h"
#include "net/opening_records.h"
#include "net/socket_io.h"
#include "net/unattended_password_store.h"
#include "tests/net/password_home_suite.h"
#include "tests/net/byte_helpers.h"
#include "tests/net/inbound_limits_scope.h"
#include "tests/net/quiet_log.h"
#include "tests/net/secure_link.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::sessionauth {
namespace {

using namespace std::chrono_literals;
using Bytes = test::ByteVector;
using macprompt::ScriptedConsentPresenter;
using Scripted = ScriptedConsentPresenter;

constexpr const char* kWrongPassword = "wrong horse";
constexpr const char* kPeer = "10.1.2.3";
constexpr std::uint32_t kThisMac = 123456782;

using test::Concat;
using test::ToBytes;

Bytes Identity(std::uint32_t purpose) { return EncodeIdentityRecord("Ann", "Acme", purpose); }
Bytes Password(const std::string& password) { return EncodePasswordRecord(password); }
Bytes HostCheck(std::uint32_t id) { return ToBytes(HostCheckRecord{id}.Encode()); }
Bytes Verdict(std::uint8_t accepted, std::uint8_t reason, std::uint8_t viewOnly, std::uint8_t flags) {
    return ToBytes(AuthVerdict{accepted, reason, viewOnly, flags}.Encode());
}

const Bytes kHello = ToBytes(AuthHello{1, 0xFF, 2, 1, 558}.Encode());
const Bytes kLoginWindowHello = ToBytes(AuthHello{1, 0xBF, 2, 0, 558}.Encode());
const Bytes kRecoveryHello = ToBytes(AuthHello{1, 0xFF, 2, 0, 558}.Encode());

// One thing the viewer does, in order.
struct Step {
    enum Kind { kSend, kExpect, kAwaitPrompt, kClose } kind;
    Bytes bytes;
};
Step Send(Bytes bytes) { return {Step::kSend, std::move(bytes)}; }
Step Expect(Bytes bytes) { return {Step::kExpect, std::move(bytes)}; }
Step AwaitPrompt() { return {Step::kAwaitPrompt, {}}; }
Step Close() { return {Step::kClose, {}}; }

// kRecovery: a remembered login-window viewer that must give the unattended password.
enum class Lease { kNone, kLoginWindow, kLoginWindowWithoutVerifier, kRecovery };

struct Setup {
    bool password = true;  // the unattended password is test::kSuitePassword
    std::string peer = kPeer;
    int callerFailures = 0;  // earlier wrong passwords of this caller
    int otherFailures = 0;   // earlier wrong passwords of other callers, within the last minute
    bool screenCapture = true;
    bool blocked = false;
    Lease lease = Lease::kNone;
    // Call and meeting state, given the fingerprint the host sees for this viewer.
    std::function<void(hostcall::CallRegistry&, const std::string& fingerprint)> calls{};
};

struct Expected {
    bool accepted = false;
    std::uint8_t reason = 0;
    bool viewOnly = false;
    bool fullControl = false;
    bool drainLatePassword = false;
    bool callWithVideo = false;
    bool callRemoteStarted = false;
    std::vector<std::string> prompts{};  // titles, in order
    std::optional<bool> callerBlockedAfter{};
    const char* log = nullptr;  // a line the host logs
};

struct AuthCase {
    const char* name;
    Setup setup;
    std::vector<Scripted::Step> answers;
    std::vector<Step> viewer;
    Expected expected;
    const Bytes* hello = &kHello;  // null: nothing at all is sent
};

struct RunResult {
    Decision decision;
    std::vector<macprompt::ConsentSpec> prompts;
    std::string log;
    std::string fingerprint;
};

// The direct call's participant, listed as its host connection lists it, on a socket number that no
// test opens.
constexpr int kCallPartySocket = 1 << 20;

void ForgetCallParty() {
    const Decision none;
    const std::shared_ptr<RemoteCommandGate> noGate;
    const CallRemoteScope connectionEnd(kCallPartySocket, noGate, none);
}

class SessionAuthTest : public test::PasswordHomeSuite {
protected:
    void SetUp() override {
        g_my_device_id_str = std::to_string(kThisMac);
        Reset();
    }
    void TearDown() override { Reset(); }

    static void Reset() {
        auth::PasswordAttemptLimiter::Instance().ResetForTests();
        hostcall::CallRegistry::Instance().ResetForTesting();
        meetingbridge::Install({});
        ForgetCallParty();
        macpermissions::SetScreenCaptureAvailableForTesting(std::nullopt);
        managedaccess::SetRuntimeBlocked(false);
        machineclient::EndLeaseForTesting();
        macprompt::SetConsentPresenter(nullptr);
    }

    static std::string CallerKey(const std::string& peer, const std::string& fingerprint) {
        return peer.find("(via relay)") != std::string::npos ? "relay-fp:" + fingerprint : "ip:" + peer;
    }

    // Runs AuthorizeInbound on the host's end of a fresh link while this thread plays the viewer,
    // then checks that the host sent nothing beyond the expected records.
    RunResult Run(const AuthCase& c) {
        SCOPED_TRACE(c.name);
        Reset();
        std::optional<test::ScopedHome> emptyHome;
        if (!c.setup.password) emptyHome.emplace();
        std::optional<test::LogCapture> capture;
        if (c.expected.log != nullptr) capture.emplace();

        test::SecureLink link;
        RunResult result;
        result.fingerprint = link.host().PeerFingerprint();
        const auto now = std::chrono::steady_clock::now();
        auto& limiter = auth::PasswordAttemptLimiter::Instance();
        for (int i = 0; i < c.setup.callerFailures; ++i)
            limiter.RecordFailure(CallerKey(c.setup.peer, result.fingerprint), now);
        for (int i = 0; i < c.setup.otherFailures; ++i) limiter.RecordFailure("ip:10.9.9." + std::to_string(i), now);
        if (c.setup.calls) c.setup.calls(hostcall::CallRegistry::Instance(), result.fingerprint);
        macpermissions::SetScreenCaptureAvailableForTesting(c.setup.screenCapture);
        if (c.setup.lease == Lease::kRecovery) StartLease(false, true, {link.host().PeerRecoveryKey()});
        if (c.setup.lease == Lease::kLoginWindow) StartLoginWindowLease(true);
        if (c.setup.lease == Lease::kLoginWindowWithoutVerifier) StartLoginWindowLease(false);
        if (c.setup.blocked) managedaccess::SetRuntimeBlocked(true);
        auto presenter = std::make_shared<ScriptedConsentPresenter>(c.answers);
        macprompt::SetConsentPresenter(presenter);

        const auto start = std::chrono::steady_clock::now();
        std::thread host([&] {
            result.decision = AuthorizeInbound(link.hostFd(), "TEST", c.setup.peer, result.fingerprint);
            ::shutdown(link.hostFd(), SHUT_WR);
        });
        PlayViewer(c, link, *presenter);
        host.join();
        // A read waiting for bytes that never come would sit out the 120 s password wait; the bound leaves room for
        // key derivations under the sanitizers on a busy machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "no read may wait for bytes that never come";

        result.prompts = presenter->Shown();
        macprompt::SetConsentPresenter(nullptr);
        if (capture) result.log = capture->Text();
        return result;
    }

    static void PlayViewer(const AuthCase& c, test::SecureLink& link, const ScriptedConsentPresenter& presenter) {
        if (c.hello != nullptr) {
            EXPECT_EQ(link.ViewerReceive(c.hello->size()), *c.hello) << "hello";
        }
        std::size_t promptsAwaited = 0;
        for (const Step& step : c.viewer) {
            switch (step.kind) {
                case Step::kSend:
                    EXPECT_TRUE(link.ViewerSend(step.bytes));
                    break;
                case Step::kExpect:
                    EXPECT_EQ(link.ViewerReceive(step.bytes.size()), step.bytes);
                    break;
                case Step::kAwaitPrompt:
                    EXPECT_TRUE(presenter.WaitForShown(++promptsAwaited, 5s));
                    break;
                case Step::kClose:
                    ::shutdown(link.viewerFd(), SHUT_RDWR);
                    return;
            }
        }
        std::uint8_t extra = 0;
        EXPECT_FALSE(link.viewer().RecvAll(&extra, 1)) << "the host sent more than expected";
    }

    static void StartLoginWindowLease(bool withVerifier) { StartLease(true, withVerifier, {}); }

    static void StartLease(bool loginWindow, bool withVerifier, std::vector<std::string> recoveryPeers) {
        machineclient::LeaseForTesting lease;
        lease.loginWindow = loginWindow;
        lease.recoveryPeers = std::move(recoveryPeers);
        if (withVerifier) {
            const std::vector<std::uint8_t> salt(32, 0x5A);
            const auto key = auth::UnattendedAuthManager::DeriveKey(test::kSuitePassword, salt);
            lease.salt.assign(salt.begin(), salt.end());
            lease.verifier.assign(key.begin(), key.end());
        }
        machineclient::StartLeaseForTesting(lease);
    }

    static void Check(const AuthCase& c, const RunResult& run) {
        SCOPED_TRACE(c.name);
        const Decision& d = run.decision;
        const Expected& e = c.expected;
        EXPECT_EQ(d.accepted, e.accepted);
        EXPECT_EQ(d.reason, e.reason);
        EXPECT_EQ(d.viewOnly, e.viewOnly);
        EXPECT_EQ(d.fullControl, e.fullControl);
        EXPECT_EQ(d.drainLatePassword, e.drainLatePassword);
        EXPECT_EQ(d.callWithVideo, e.callWithVideo);
        EXPECT_EQ(d.callRemoteStarted, e.callRemoteStarted);
        std::vector<std::string> titles;
        for (const auto& prompt : run.prompts) titles.push_back(prompt.title);
        EXPECT_EQ(titles, e.prompts);
        if (e.callerBlockedAfter) {
            const auto verdict = auth::PasswordAttemptLimiter::Instance().Check(
                CallerKey(c.setup.peer, run.fingerprint), std::chrono::steady_clock::now());
            EXPECT_EQ(!verdict.allowed, *e.callerBlockedAfter);
        }
        if (e.log != nullptr) {
            EXPECT_NE(run.log.find(e.log), std::string::npos) << "log lacks: " << e.log;
        }
    }

};

const std::string kAllow = "Allow this connection?";

std::vector<AuthCase> PasswordAndConsentCases() {
    return {
        {"correct password in the first second admits without a prompt",
         {},
         {},
         {Send(Identity(0)), Send(Password(test::kSuitePassword)), Expect(Verdict(1, 0, 0, 0))},
         {.accepted = true, .log = "TEST: accepted by unattended password."}},
        {"correct password clears the caller's earlier failures",
         {.callerFailures = 2},
         {},
         {Send(Password(test::kSuitePassword)), Expect(Verdict(1, 0, 0, 0))},
         {.accepted = true, .callerBlockedAfter = false}},
        {"wrong password in the first second is final and counts",
         {.callerFailures = 2},
         {},
         {Send(Identity(0)), Send(Password(kWrongPassword)), Expect(Verdict(0, 2, 0, 0))},
         {.reason = 2, .callerBlockedAfter = true, .log = "TEST: refused - wrong unattended password or access code."}},
        {"identity and password in one record count as sent",
         {},
         {},
         {Send(Concat({Identity(0), Password(test::kSuitePassword)})), Expect(Verdict(1, 0, 0, 0))},
         {.accepted = true}},
        {"identity and empty password in one record open the prompt at once",
         {},
         {Scripted::Reply(1)},
         {Send(Concat({Identity(0), Password("")})), Expect(Verdict(1, 0, 0, 0))},
         {.accepted = true, .fullControl = true, .drainLatePassword = true, .prompts = {kAllow}}},
        {"empty record, allowed",
         {},
         {Scripted::Reply(1)},
         {Send(Identity(0)), Send(Password("")), Expect(Verdict(1, 0, 0, 0))},
         {.accepted = true,
          .fullControl = true,
          .drainLatePassword = true,
          .prompts = {kAllow},
          .log = "TEST: accepted by the user at this PC (full control)."}},
        {"empty record, view only",
         {},
         {Scripted::Reply(2)},
         {Send(Password("")), Expect(Verdict(1, 0, 1, 0))},
         {.accepted = true, .viewOnly = true, .drainLatePassword = true, .prompts = {kAllow}}},
        {"empty record, declined",
         {},
         {Scripted::Reply(0)},
         {Send(Password("")), Expect(Verdict(0, 1, 0, 0))},
         {.reason = 1, .prompts = {kAllow}, .log = "TEST: refused by the user at this PC."}},
        {"empty record, nobody answers",
         {},
         {Scripted::Reply(3)},
         {Send(Password("")), Expect(Verdict(0, 4, 0, 0))},
         {.reason = 4, .prompts = {kAllow}, .log = "TEST: nobody at this PC answered the request."}},
        {"wrong password with the box open keeps the prompt open",
         {},
         {Scripted::Reply(1, 400ms)},
         {Send(Password("")), Send(Password(kWrongPassword)), Expect(Verdict(0, 2, 0, 1)), Expect(Verdict(1, 0, 0, 0))},
         {.accepted = true, .fullControl = true, .drainLatePassword = true, .prompts = {kAllow}}},
        {"password typed while the prompt is open closes it",
         {},
         {Scripted::Hold()},
         {Send(Password("")), AwaitPrompt(), Send(Password(test::kSuitePassword)), Expect(Verdict(1, 0, 0, 0))},
         {.accepted = true, .prompts = {kAllow}, .log = "TEST: password entered - approval window closed."}},
        {"silent viewer is asked about after a second and must continue",
         {},
         {Scripted::Reply(1)},
         {Expect(Verdict(1, 0, 0, 0)), Send(Password(""))},
         {.accepted = true,
          .fullControl = true,
          .drainLatePassword = true,
          .prompts = {kAllow},
          .log = "TEST: accepted before the caller answered its password box - waiting for it to continue."}},
        {"approved viewer that never continues is dropped",
         {},
         {Scripted::Reply(1)},
         {Expect(Verdict(1, 0, 0, 0)), Close()},
         {.fullControl = true, .prompts = {kAllow}, .log = "TEST: the caller never continued - dropping."}},
        {"approved desktop session cannot turn into a meeting afterwards",
         {},
         {Scripted::Reply(1)},
         {Expect(Verdict(1, 0, 0, 0)), Send(Identity(kPurposeMeeting))},
         {.fullControl = true, .prompts = {kAllow}}},
        {"caller leaving during the prompt closes it without a verdict",
         {},
         {Scripted::Hold()},
         {Send(Password("")), AwaitPrompt(), Close()},
         {.prompts = {kAllow}, .log = "TEST: the caller left before being let in - approval window closed."}},
        {"screen recording permission missing",
         {.screenCapture = false},
         {},
         {Send(Password(test::kSuitePassword)), Expect(Verdict(0, 9, 0, 0))},
         {.reason = 9, .log = "TEST: desktop session refused - Screen Recording permission is missing."}},
        {"managed access blocked: nothing is sent", {.blocked = true}, {}, {}, {}, nullptr},
    };
}

std::vector<AuthCase> LimiterCases() {
    return {
        {"locked-out caller is refused before any derivation",
         {.callerFailures = 10},
         {},
         {Send(Password(test::kSuitePassword)), Expect(Verdict(0, 3, 0, 0))},
         {.reason = 3,
          .log =
              "TEST: password attempt refused - this caller is locked out after repeated wrong passwords (retry in"}},
        {"too many failures across callers refuse everyone",
         {.otherFailures = 30},
         {},
         {Send(Password(test::kSuitePassword)), Expect(Verdict(0, 3, 0, 0))},
         {.reason = 3, .log = "TEST: password attempt refused - too many recent wrong passwords (retry in"}},
        {"relayed caller is limited by fingerprint",
         {.peer = "10.1.2.3 (via relay)", .callerFailures = 10},
         {},
         {Send(Password(test::kSuitePassword)), Expect(Verdict(0, 3, 0, 0))},
         {.reason = 3}},
        {"no stored password: wrong access code",
         {.password = false},
         {},
         {Send(Password("000000")), Expect(Verdict(0, 2, 0, 0))},
         {.reason = 2, .callerBlockedAfter = false, .log = "TEST: refused - wrong access code."}},
    };
}

void StartMeeting(hostcall::CallRegistry& calls, const std::string&) { calls.SetHostMeetingActive(true); }

bool RefuseIncomingCall(std::uint64_t, bool) { return false; }

void RunningCallWith(hostcall::CallRegistry& calls, const std::string& peer) {
    const std::uint64_t token = calls.ReserveDirectCall();
    ASSERT_TRUE(calls.BeginDirectCall(token, false));
    ASSERT_TRUE(RegisterDirectCallPeer(kCallPartySocket, token, peer));
}

std::vector<AuthCase> MeetingAndCallCases() {
    const std::string meeting = "Meeting join request";
    return {
        {"meeting without a running meeting",
         {},
         {},
         {Send(Identity(1)), Send(Password("")), Expect(Verdict(0, 5, 0, 0))},
         {.reason = 5, .log = "TEST: meeting join refused - no meeting is running here."}},
        {"banned meeting guest",
         {.calls =
              [](auto& calls, const std::string& fp) {
                  calls.SetHostMeetingActive(true);
                  calls.BanFingerprint(fp);
              }},
         {},
         {Send(Identity(1)), Send(Password("")), Expect(Verdict(0, 6, 0, 0))},
         {.reason = 6, .log = "TEST: meeting join refused - this device was banned by the host."}},
        {"admitted meeting guest only watches",
         {.calls = StartMeeting},
         {Scripted::Reply(1)},
         {Send(Identity(1)), Send(Password("")), Expect(Verdict(1, 0, 1, 0))},
         {.accepted = true, .viewOnly = true, .prompts = {meeting}}},
        {"meeting guest with the password is still asked",
         {.calls = StartMeeting},
         {Scripted::Reply(1)},
         {Send(Identity(1)), Send(Password(test::kSuitePassword)), Expect(Verdict(1, 0, 1, 0))},
         {.accepted = true, .viewOnly = true, .prompts = {meeting}}},
        {"meeting guest with the password, host says no",
         {.calls = StartMeeting},
         {Scripted::Reply(0)},
         {Send(Identity(1)), Send(Password(test::kSuitePassword)), Expect(Verdict(0, 1, 0, 0))},
         {.reason = 1, .prompts = {meeting}}},
        {"video call answered with video",
         {},
         {Scripted::Reply(1)},
         {Send(Identity(6)), Send(Password("")), Expect(Verdict(1, 0, 1, 2))},
         {.accepted = true, .viewOnly = true, .callWithVideo = true, .prompts = {"Incoming video call"}}},
        {"video call answered with audio only",
         {},
         {Scripted::Reply(2)},
         {Send(Identity(6)), Send(Password("")), Expect(Verdict(1, 0, 1, 2))},
         {.accepted = true, .viewOnly = true, .prompts = {"Incoming video call"}}},
        {"a call's password is ignored",
         {},
         {Scripted::Reply(1)},
         {Send(Identity(2)), Send(Password(kWrongPassword)), Expect(Verdict(1, 0, 1, 2))},
         {.accepted = true, .viewOnly = true, .prompts = {"Incoming voice call"}}},
        {"call while an outgoing call is placed",
         {.calls = [](auto& calls, auto&) { calls.SetOutgoingCallBusy(true); }},
         {},
         {Send(Identity(2)), Send(Password("")), Expect(Verdict(0, 7, 0, 0))},
         {.reason = 7}},
        {"call that fails to start",
         {.calls = [](auto&, auto&) { meetingbridge::Install({.prepareIncomingDirectCall = RefuseIncomingCall}); }},
         {Scripted::Reply(1)},
         {Send(Identity(2)), Send(Password("")), Expect(Verdict(0, 8, 1, 0))},
         {.reason = 8, .viewOnly = true, .prompts = {"Incoming voice call"}}},
        {"declined call",
         {},
         {Scripted::Reply(0)},
         {Send(Identity(2)), Send(Password("")), Expect(Verdict(0, 1, 0, 0))},
         {.reason = 1, .prompts = {"Incoming voice call"}}},
        {"remote access without a running call",
         {},
         {},
         {Send(Identity(8)), Send(Password("")), Expect(Verdict(0, 8, 0, 0))},
         {.reason = 8}},
        {"remote access for the peer of the call",
         {.calls = RunningCallWith},
         {Scripted::Reply(1)},
         {Send(Identity(8)), Send(Password("")), Expect(Verdict(1, 0, 0, 4))},
         {.accepted = true, .callRemoteStarted = true, .prompts = {"Remote access during your call"}}},
        {"remote access from someone else",
         {.calls = [](auto& calls, auto&) { RunningCallWith(calls, "someone-else"); }},
         {Scripted::Reply(1)},
         {Send(Identity(8)), Send(Password("")), Expect(Verdict(0, 8, 0, 0))},
         {.reason = 8, .prompts = {"Remote access during your call"}}},
    };
}

std::vector<AuthCase> LoginWindowCases() {
    return {
        {"login window meeting",
         {.lease = Lease::kLoginWindow, .calls = StartMeeting},
         {},
         {Send(Identity(1)), Expect(Verdict(0, 5, 0, 0))},
         {.reason = 5},
         &kLoginWindowHello},
        {"login window call",
         {.lease = Lease::kLoginWindow},
         {},
         {Send(Identity(2)), Expect(Verdict(0, 8, 0, 0))},
         {.reason = 8},
         &kLoginWindowHello},
        {"login window without a stored verifier",
         {.lease = Lease::kLoginWindowWithoutVerifier},
         {},
         {Expect(Verdict(0, 2, 0, 0))},
         {.reason = 2, .log = "TEST: login-screen access unavailable - no usable unattended password."},
         &kLoginWindowHello},
        {"login window password",
         {.lease = Lease::kLoginWindow},
         {},
         {Send(Identity(0)), Send(Password(test::kSuitePassword)), Expect(Verdict(1, 0, 0, 0))},
         {.accepted = true,
          .log = "TEST: login-screen host waiting for unattended password; local approval unavailable."},
         &kLoginWindowHello},
        {"login window retries after an empty record",
         {.lease = Lease::kLoginWindow},
         {},
         {Send(Password("")), Send(Password(kWrongPassword)), Expect(Verdict(0, 2, 0, 1)), Send(Password(test::kSuitePassword)),
          Expect(Verdict(1, 0, 0, 0))},
         {.accepted = true},
         &kLoginWindowHello},
        {"login window wrong password without the box is final",
         {.lease = Lease::kLoginWindow},
         {},
         {Send(Password(kWrongPassword)), Expect(Verdict(0, 2, 0, 0))},
         {.reason = 2},
         &kLoginWindowHello},
        {"login recovery needs the password",
         {.lease = Lease::kRecovery},
         {},
         {Send(Identity(0)), Send(Password(test::kSuitePassword)), Expect(Verdict(1, 0, 0, 0))},
         {.accepted = true, .log = "TEST: login recovery waiting for unattended password; local approval unavailable."},
         &kRecoveryHello},
        {"login recovery call is put to the person at this Mac",
         {.lease = Lease::kRecovery},
         {Scripted::Reply(1)},
         {Send(Identity(2)), Send(Password("")), Expect(Verdict(1, 0, 1, 2))},
         {.accepted = true, .viewOnly = true, .prompts = {"Incoming voice call"}},
         &kRecoveryHello},
        {"login window does not take the access code",
         {.lease = Lease::kLoginWindow},
         {},
         {Send(Password(GetTemporaryAccessCode())), Expect(Verdict(0, 2, 0, 0))},
         {.reason = 2},
         &kLoginWindowHello},
    };
}

std::vector<AuthCase> MalformedCases() {
    return {
        {"host check with this Mac's ID",
         {},
         {},
         {Send(HostCheck(kThisMac)), Expect(HostCheck(kThisMac)), Send(Identity(0)), Send(Password(test::kSuitePassword)),
          Expect(Verdict(1, 0, 0, 0))},
         {.accepted = true, .log = "TEST: caller dialled this computer's id (123456782) - host check passed."}},
        {"host check with another ID is answered, then refused",
         {},
         {},
         {Send(HostCheck(987654321)), Expect(HostCheck(kThisMac))},
         {.log = "TEST: caller dialled device 987654321 but this computer is 123456782 - refusing."}},
        {"host check after the identity",
         {},
         {},
         {Send(Identity(0)), Send(HostCheck(kThisMac))},
         {.log = "TEST: malformed authorisation response - refusing."}},
        {"second host check",
         {},
         {},
         {Send(HostCheck(kThisMac)), Expect(HostCheck(kThisMac)), Send(HostCheck(kThisMac))},
         {.log = "TEST: malformed authorisation response - refusing."}},
        {"unknown tag",
         {},
         {},
         {Send({'X', 'Y', 'Z', 'W', 0, 0, 0, 0})},
         {.log = "TEST: malformed authorisation response - refusing."}},
        {"password above 256 bytes, refused before its payload",
         {},
         {},
         {Send(ToBytes(AuthPasswordHeader{257}.Encode()))},
         {.log = "TEST: malformed authorisation response - refusing."}},
        {"name above 192 bytes, refused before its payload",
         {},
         {},
         {Send(ToBytes(IdentityHeader{193, 0, 0}.Encode()))},
         {.log = "TEST: identity claims 193+0 bytes - refusing."}},
        {"organisation above 192 bytes, refused before its payload",
         {},
         {},
         {Send(ToBytes(IdentityHeader{0, 60000, 0}.Encode()))},
         {.log = "TEST: identity claims 0+60000 bytes - refusing."}},
        {"purpose outside the accepted set", {}, {}, {Send(Identity(3))}, {}},
        {"second identity", {}, {}, {Send(Identity(0)), Send(Identity(0))}, {}},
        {"identity cut short", {}, {}, {Send(ToBytes(IdentityHeader{10, 0, 0}.Encode())), Close()}, {}},
    };
}

TEST_F(SessionAuthTest, PasswordsAndConsent) {
    for (const AuthCase& c : PasswordAndConsentCases()) Check(c, Run(c));
}

TEST_F(SessionAuthTest, AttemptLimiter) {
    for (const AuthCase& c : LimiterCases()) Check(c, Run(c));
}

TEST_F(SessionAuthTest, MeetingsAndCalls) {
    for (const AuthCase& c : MeetingAndCallCases()) Check(c, Run(c));
}

TEST_F(SessionAuthTest, LoginWindow) {
    for (const AuthCase& c : LoginWindowCases()) Check(c, Run(c));
}

TEST_F(SessionAuthTest, MalformedOpeningsEndWithoutAVerdict) {
    for (const AuthCase& c : MalformedCases()) Check(c, Run(c));
}

TEST_F(SessionAuthTest, AccessCodeAdmitsOnceAndIsThenReplaced) {
    const std::string code = GetTemporaryAccessCode();
    const AuthCase first{"access code",
                         {},
                         {},
                         {Send(Password(code)), Expect(Verdict(1, 0, 0, 0))},
                         {.accepted = true, .log = "TEST: accepted by temporary access code."}};
    Check(first, Run(first));
    EXPECT_NE(GetTemporaryAccessCode(), code);

    const AuthCase again{"same code again", {}, {}, {Send(Password(code)), Expect(Verdict(0, 2, 0, 0))}, {.reason = 2}};
    Check(again, Run(again));
}

TEST_F(SessionAuthTest, LatePasswordAfterApprovalIsDrainedByTheFirstSessionRead) {
    test::SecureLink link;
    auto presenter = std::make_shared<Scripted>(std::vector{Scripted::Reply(1)});
    macprompt::SetConsentPresenter(presenter);
    Decision decision;
    std::thread host([&] { decision = AuthorizeInbound(link.hostFd(), "TEST", kPeer, link.host().PeerFingerprint()); });
    EXPECT_EQ(link.ViewerReceive(kHello.size()), kHello);
    ASSERT_TRUE(link.ViewerSend(Password("")));
    EXPECT_EQ(link.ViewerReceive(8), Verdict(1, 0, 0, 0));
    host.join();
    ASSERT_TRUE(decision.drainLatePassword);

    // The viewer's password box was still open: what it typed arrives inside the session.
    ASSERT_TRUE(link.ViewerSend(Concat({Password("typed too late"), {'K', 'E', 'E', 'P'}, {'K', 'E', 'E', 'P'}})));
    std::uint32_t magic = 0;
    EXPECT_TRUE(ReadSessionMagic(link.hostFd(), decision.drainLatePassword, magic));
    EXPECT_EQ(magic, TagValue("KEEP"));
    EXPECT_FALSE(decision.drainLatePassword);
    EXPECT_TRUE(ReadSessionMagic(link.hostFd(), decision.drainLatePassword, magic));

    ASSERT_TRUE(link.ViewerSend(Password("again")));
    EXPECT_FALSE(ReadSessionMagic(link.hostFd(), decision.drainLatePassword, magic))
        << "only the first read drains a password";
}

TEST_F(SessionAuthTest, ConsentPromptDescribesTheCaller) {
    const AuthCase named{"named caller",
                         {.peer = "123456789"},
                         {Scripted::Reply(0)},
                         {Send(Identity(0)), Send(Password("")), Expect(Verdict(0, 1, 0, 0))},
                         {.reason = 1, .prompts = {kAllow}}};
    const RunResult run = Run(named);
    Check(named, run);
    ASSERT_EQ(run.prompts.size(), 1u);
    const macprompt::ConsentSpec& spec = run.prompts[0];
    EXPECT_EQ(spec.who, "Ann - Acme");
    EXPECT_TRUE(spec.whoIsName);
    EXPECT_EQ(spec.sub, "123 456 789");
    EXPECT_EQ(spec.note,
              "They do not have this computer's password and are asking you instead. Allow only if you know "
              "who it is.");
    EXPECT_EQ(spec.declineLabel, "Decline");
    EXPECT_EQ(spec.viewOnlyLabel, "View only");
    EXPECT_EQ(spec.allowLabel, "Allow full control");
    EXPECT_TRUE(spec.showViewOnly);
    EXPECT_FALSE(spec.incomingCall);
    EXPECT_EQ(spec.timeout, 120000u);
    EXPECT_NE(spec.token, 0u) << "the approval prompt can be dismissed";

    const AuthCase anonymous{"anonymous caller without a password set",
                             {.password = false, .peer = "123456789"},
                             {Scripted::Reply(0)},
                             {Send(Password("")), Expect(Verdict(0, 1, 0, 0))},
                             {.reason = 1, .prompts = {kAllow}}};
    const RunResult second = Run(anonymous);
    Check(anonymous, second);
    ASSERT_EQ(second.prompts.size(), 1u);
    EXPECT_EQ(second.prompts[0].who, "123 456 789");
    EXPECT_FALSE(second.prompts[0].whoIsName);
    EXPECT_EQ(second.prompts[0].sub, "");
    EXPECT_EQ(second.prompts[0].note,
              "Full control lets them use your mouse, keyboard and clipboard. View only lets "
              "them watch your screen - nothing else.");
    EXPECT_NE(second.prompts[0].token, spec.token) << "every approval wait takes a new token";
}

TEST_F(SessionAuthTest, CallPromptsOfferTheCallButtons) {
    const AuthCase call{"video call",
                        {},
                        {Scripted::Reply(3)},
                        {Send(Identity(6)), Send(Password("")), Expect(Verdict(0, 4, 0, 0))},
                        {.reason = 4, .prompts = {"Incoming video call"}}};
    const RunResult run = Run(call);
    Check(call, run);
    ASSERT_EQ(run.prompts.size(), 1u);
    EXPECT_TRUE(run.prompts[0].incomingCall);
    EXPECT_EQ(run.prompts[0].allowLabel, "Answer video");
    EXPECT_EQ(run.prompts[0].viewOnlyLabel, "Answer audio");
    EXPECT_TRUE(run.prompts[0].showViewOnly);
    EXPECT_EQ(hostcall::CallRegistry::Instance().ReserveDirectCall() != 0, true)
        << "the slot reserved for the refused call was given back";
}

TEST_F(SessionAuthTest, ElevationNeedsAllowAdmin) {
    struct Case {
        int answer;
        bool granted;
    };
    for (const Case c : {Case{0, false}, Case{1, true}, Case{2, false}, Case{3, false}}) {
        auto presenter = std::make_shared<Scripted>(std::vector{Scripted::Reply(c.answer)});
        macprompt::SetConsentPresenter(presenter);
        EXPECT_EQ(PromptElevationConsent("Ann"), c.granted) << "answer " << c.answer;
        const auto shown = presenter->Shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, "Allow administrator rights?");
        EXPECT_EQ(shown[0].who, "Ann");
        EXPECT_TRUE(shown[0].whoIsName);
        EXPECT_EQ(shown[0].note,
                  "The system will ask once more for your password on this screen. Saying no keeps the session as "
                  "it is.");
        EXPECT_EQ(shown[0].declineLabel, "Deny");
        EXPECT_EQ(shown[0].allowLabel, "Allow admin");
        EXPECT_FALSE(shown[0].showViewOnly);
        EXPECT_EQ(shown[0].timeout, 60000u);
        EXPECT_EQ(shown[0].token, 0u);
        macprompt::SetConsentPresenter(nullptr);
    }

    StartLoginWindowLease(true);
    auto presenter = std::make_shared<Scripted>(std::vector{Scripted::Reply(1)});
    macprompt::SetConsentPresenter(presenter);
    EXPECT_FALSE(PromptElevationConsent("Ann"));
    EXPECT_TRUE(presenter->Shown().empty()) << "nobody is asked at the login window";
}

TEST_F(SessionAuthTest, LoginWindowRemembersAnAdmittedViewerForRecovery) {
    const AuthCase c{"login window password",
                     {.lease = Lease::kLoginWindow},
                     {},
                     {Send(Password(test::kSuitePassword)), Expect(Verdict(1, 0, 0, 0))},
                     {.accepted = true},
                     &kLoginWindowHello};
    const RunResult run = Run(c);
    Check(c, run);
    const auto remembered = machineclient::LeaseCallsSoFarForTesting().rememberedLoginPeers;
    ASSERT_EQ(remembered.size(), 1u);
    EXPECT_EQ(remembered[0].size(), 128u) << "the viewer's whole static key, as hex";
}

// The prompt's own wait is not record time: a prompt answered long after the whole allowance would
// have passed still admits, and the wrong password typed meanwhile is still answered.
TEST_F(SessionAuthTest, ThePromptsWaitIsNotRecordTime) {
    const test::ScopedInboundLimits limits({.authorisationRecords = 300ms});
    const AuthCase c{"prompt open longer than the record time",
                     {},
                     {Scripted::Reply(1, 1200ms)},
                     {Send(Password("")), Send(Password(kWrongPassword)), Expect(Verdict(0, 2, 0, 1)),
                      Expect(Verdict(1, 0, 0, 0))},
                     {.accepted = true, .fullControl = true, .drainLatePassword = true, .prompts = {kAllow}}};
    Check(c, Run(c));
}

Bytes LengthPrefix(std::uint32_t length) {
    Bytes field(4);
    SpanWriter(field).U32(length);
    return field;
}

// The host's end as an accepted socket has it: no time-outs of its own, so only the
// authorisation's own deadline can end a read or a send.
void ClearTimeouts(int fd) {
    const timeval none{};
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none), 0);
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none), 0);
}

// The viewer's record, sealed by its channel and taken off the host's end before the host reads
// anything, so a test can hand the host those bytes at its own pace.
Bytes SealedFrame(test::SecureLink& link, const Bytes& record) {
    EXPECT_TRUE(link.ViewerSend(record));
    Bytes length(4);
    EXPECT_TRUE(PlainRecvAll(link.hostFd(), length.data(), length.size()));
    Bytes body(ByteReader(length).U32());
    EXPECT_TRUE(PlainRecvAll(link.hostFd(), body.data(), body.size()));
    return Concat({length, body});
}

// Runs AuthorizeInbound while `viewer` plays the viewer after the hello. Gives the host 30 s to
// reach a verdict (password checks are slow on a loaded machine); a host still reading then is shut
// down, so the test ends either way.
Decision AuthorizeWithinBound(test::SecureLink& link,
                            const std::function<void(const std::atomic<bool>& hostDone)>& viewer) {
    Decision decision;
    std::atomic<bool> hostDone{false};
    std::thread host([&] {
        decision = AuthorizeInbound(link.hostFd(), "TEST", kPeer, link.host().PeerFingerprint());
        hostDone = true;
    });
    EXPECT_EQ(link.ViewerReceive(kHello.size()), kHello);
    viewer(hostDone);
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    while (!hostDone && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(hostDone) << "the host was still reading after 30 s";
    if (!hostDone) ::shutdown(link.hostFd(), SHUT_RDWR);
    host.join();
    return decision;
}

// Sends `bytes` raw on the viewer's end, `pause` apart (all at once for 0), until the host is done.
void Trickle(int fd, const Bytes& bytes, std::chrono::milliseconds pause, const std::atomic<bool>& hostDone) {
    if (pause == 0ms) {
        EXPECT_TRUE(PlainSendAll(fd, bytes.data(), bytes.size()));
        return;
    }
    for (const std::uint8_t byte : bytes) {
        if (hostDone || !PlainSendAll(fd, &byte, 1)) return;
        std::this_thread::sleep_for(pause);
    }
}

struct StallCase {
    const char* name;
    Bytes bytes;  // the start of a secure-channel frame
    std::chrono::milliseconds pause;
};
void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class StalledRecord : public SessionAuthTest, public testing::WithParamInterface<StallCase> {};

TEST_P(StalledRecord, IsCutWhenTheRecordTimeRunsOut) {
    const StallCase& c = GetParam();
    const test::ScopedInboundLimits limits({.authorisationRecords = 300ms});
    test::LogCapture log;
    test::SecureLink link;
    ClearTimeouts(link.hostFd());
    const Decision decision = AuthorizeWithinBound(
        link, [&](const std::atomic<bool>& hostDone) { Trickle(link.viewerFd(), c.bytes, c.pause, hostDone); });
    EXPECT_FALSE(decision.accepted);
    EXPECT_TRUE(log.Contains("TEST: the caller took more than 300 ms over its authorisation records - dropping."));
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, StalledRecord,
    testing::Values(StallCase{"three_header_bytes_then_silence", {0x28, 0x00, 0x00}, 0ms},
                    StallCase{"length_and_part_of_the_body_then_silence",
                              Concat({LengthPrefix(40), Bytes(5, 0xAB)}), 0ms},
                    // The drip ends after 2 s, still short of the frame: only the deadline ends the read.
                    StallCase{"frame_dripped_a_byte_every_50_ms", Concat({LengthPrefix(400), Bytes(40, 0xAB)}), 50ms}),
    [](const auto& info) { return std::string(info.param.name); });

// The opening window counts as record time: a viewer that has sent nothing when the allowance runs
// out is cut there, before anyone is asked.
TEST_F(SessionAuthTest, SilentViewerIsCutWhenTheRecordTimeEndsInTheOpeningWindow) {
    const test::ScopedInboundLimits limits({.authorisationRecords = 300ms});
    test::LogCapture log;
    test::SecureLink link;
    ClearTimeouts(link.hostFd());
    auto presenter = std::make_shared<Scripted>(std::vector{Scripted::Hold()});
    macprompt::SetConsentPresenter(presenter);
    const Decision decision = AuthorizeWithinBound(link, [](const std::atomic<bool>&) {});
    EXPECT_FALSE(decision.accepted);
    EXPECT_TRUE(log.Contains("TEST: the caller took more than 300 ms over its authorisation records - dropping."));
    EXPECT_TRUE(presenter->Shown().empty());
}

// The allowance covers the records together: two records, each well within it alone, are cut
// when the second one runs past what the first left.
TEST_F(SessionAuthTest, RecordTimeIsSummedOverTheRecords) {
    const test::ScopedInboundLimits limits({.authorisationRecords = 2000ms});
    test::LogCapture log;
    test::SecureLink link;
    ClearTimeouts(link.hostFd());
    // The prompt stays open, so only the record time can end the authorisation.
    macprompt::SetConsentPresenter(std::make_shared<Scripted>(std::vector{Scripted::Hold()}));
    const Bytes identity = SealedFrame(link, Identity(0));
    const Bytes password = SealedFrame(link, Password(""));
    // About 1200 ms for each record, so that oversleeping on a loaded machine cannot cut the first.
    const auto pause = [](const Bytes& frame) { return std::chrono::milliseconds(1200 / frame.size()); };
    const Decision decision = AuthorizeWithinBound(link, [&](const std::atomic<bool>& hostDone) {
        Trickle(link.viewerFd(), identity, pause(identity), hostDone);
        Trickle(link.viewerFd(), password, pause(password), hostDone);
    });
    EXPECT_FALSE(decision.accepted);
    EXPECT_EQ(decision.name, "Ann") << "the first record was read in full";
    EXPECT_TRUE(
        log.Contains("TEST: the caller took more than 2000 ms over its authorisation records - dropping."));
}

// A viewer that keeps typing wrong passwords while the prompt is open but never reads the answers
// fills the host's send buffer; the host's send gives up when the record time runs out.
TEST_F(SessionAuthTest, ViewerThatNeverReadsIsCutWhenTheRecordTimeRunsOut) {
    const test::ScopedInboundLimits limits({.authorisationRecords = 300ms});
    test::LogCapture log;
    test::SecureLink link;
    ClearTimeouts(link.hostFd());
    const int smallBuffer = 4096;
    ASSERT_EQ(::setsockopt(link.hostFd(), SOL_SOCKET, SO_SNDBUF, &smallBuffer, sizeof smallBuffer), 0);
    auto presenter = std::make_shared<Scripted>(std::vector{Scripted::Hold()});
    macprompt::SetConsentPresenter(presenter);
    Bytes wrongPasswords;
    for (int i = 0; i < 100; ++i) wrongPasswords = Concat({wrongPasswords, Password(kWrongPassword)});

    const Decision decision = AuthorizeWithinBound(link, [&](const std::atomic<bool>&) {
        EXPECT_TRUE(link.ViewerSend(Password("")));
        EXPECT_TRUE(presenter->WaitForShown(1, 5s));
        EXPECT_TRUE(link.ViewerSend(wrongPasswords));
    });
    EXPECT_FALSE(decision.accepted);
    EXPECT_TRUE(log.Contains("TEST: the caller took more than 300 ms over its authorisation records - dropping."));
    EXPECT_TRUE(log.Contains("TEST: the caller left before being let in - approval window closed."));
}

}  // namespace
}  // namespace vorlyn::sessionauth
