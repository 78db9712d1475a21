/*
 * Drives PrepareMacViewerHandshake over a local socket pair while a second thread plays the remote
 * host. A HostScript says what that host sends and when it hangs up; RunAgainstHost starts the
 * thread, makes the call and hands back a HandshakeRun with the result, the host check the host
 * received and the socket's time-outs afterwards. Tables of cases compare these with the expected
 * status. Where stored host keys matter, a KnownHostKeys in a temporary folder is installed first
 * and the steps build on one another. The failure texts are checked directly, without a
 * connection.
 */
#include "net/viewer_handshake.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/known_host_keys.h"
#include "tests/net/quiet_log.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vorlyn {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Status = MacViewerHandshakeStatus;

constexpr unsigned kDialled = 123456789;
// Shorter than the 10 s the scripted host waits, so a stalled exchange ends on the viewer's side
// first.
constexpr int kTimeoutMs = 5000;

// The records encode to arrays of a fixed size; a script holds vectors instead, so that a message
// can also be empty, cut short or of another kind.
template <std::size_t N>
Bytes EncodedBytes(const std::array<std::uint8_t, N>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Only the platform and the build vary between cases, as these two decide whether the viewer sends
// a host check.
Bytes Hello(std::uint8_t platform, std::uint32_t build) {
    return EncodedBytes(AuthHello{1, kCapabilitiesAll, platform, 1, build}.Encode());
}

Bytes HostCheck(std::uint32_t id) { return EncodedBytes(HostCheckRecord{id}.Encode()); }

// What the host on the other end of the socket pair does.
struct HostScript {
    // When false the host hangs up without starting the secure channel.
    bool handshake = true;
    Bytes hello{};  // sent after the handshake (may be cut short or mistagged)
    // Ends the connection right after the hello. Without it the host would wait for a host check,
    // and a viewer still missing hello bytes would sit out its whole time-out.
    bool closeAfterHello = false;
    Bytes answer{};  // sent after a host check arrived; none: the host closes instead
};

// Filled in by the host thread, so it may be read only after that thread has been joined.
struct HostSeen {
    std::optional<std::uint32_t> hostCheck;  // the dialled ID, when a host check arrived
};

timeval Timeval(int seconds, int micros) { return {seconds, micros}; }

// The value starts at zero, so a failed read shows up as 0 s against the 7 s and 3 s the cases
// expect.
timeval GetTimeout(int fd, int option) {
    timeval value{};
    socklen_t size = sizeof value;
    ::getsockopt(fd, SOL_SOCKET, option, &value, &size);
    return value;
}

struct HandshakeRun {
    MacViewerHandshake result;
    HostSeen seen;
    timeval receiveTimeoutAfter{};
    timeval sendTimeoutAfter{};
};

// Plays one whole connection and returns once both sides are done. Both descriptors are closed by
// then, so a caller can look at the state of the returned channel but can't send through it.
HandshakeRun RunAgainstHost(const HostScript& script, unsigned dialledId, int timeoutMs) {
    std::array<int, 2> fds{};
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has one to
    // return.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds.data()), 0);
    const int viewerFd = fds[0];
    const int hostFd = fds[1];
    // The two values differ from each other and from the handshake's own time-out, so a swapped or
    // leftover setting is noticed. Linux keeps these in clock ticks; 200 ms is a whole number of
    // ticks at 100, 250 or 1000 Hz and reads back unchanged.
    const timeval ownReceive = Timeval(7, 200000);
    const timeval ownSend = Timeval(3, 0);
    ::setsockopt(viewerFd, SOL_SOCKET, SO_RCVTIMEO, &ownReceive, sizeof ownReceive);
    ::setsockopt(viewerFd, SOL_SOCKET, SO_SNDTIMEO, &ownSend, sizeof ownSend);
    // Bounds the host's reads, so that the join below can't hang for good when the viewer sends
    // nothing.
    const timeval hostTimeout = Timeval(10, 0);
    ::setsockopt(hostFd, SOL_SOCKET, SO_RCVTIMEO, &hostTimeout, sizeof hostTimeout);

    HandshakeRun run;
    // Captures by reference: everything it uses must stay alive until the join. It writes run.seen
    // while this thread writes run.result, which are separate members and need no lock.
    std::thread host([&] {
        SecureChannel channel;
        if (!script.handshake || !channel.Handshake(hostFd, false, "TEST-HOST")) {
            ::shutdown(hostFd, SHUT_RDWR);
            return;
        }
        if (!script.hello.empty()) channel.SendAll(script.hello.data(), script.hello.size());
        if (!script.closeAfterHello) {
            // Waits for one complete host check. RecvAll gives up when the viewer's end is shut
            // down, which is how a run without a host check finishes.
            HostCheckRecord::Bytes request{};
            if (channel.RecvAll(request.data(), request.size())) {
                // An undecodable request leaves the ID unset, so the case fails as if no host
                // check had come. The scripted answer goes out either way.
                if (const auto check = HostCheckRecord::Decode(request)) run.seen.hostCheck = check->deviceId;
                if (!script.answer.empty()) channel.SendAll(script.answer.data(), script.answer.size());
            }
        }
        ::shutdown(hostFd, SHUT_RDWR);
    });

    run.result = PrepareMacViewerHandshake(viewerFd, dialledId, timeoutMs);
    // Read before the descriptor is closed, while the socket still has its options.
    run.receiveTimeoutAfter = GetTimeout(viewerFd, SO_RCVTIMEO);
    run.sendTimeoutAfter = GetTimeout(viewerFd, SO_SNDTIMEO);
    ::shutdown(viewerFd, SHUT_RDWR);  // ends a host still waiting for a host check
    // Must come before the closes: the thread still uses hostFd, and run.seen is complete only
    // after it ends.
    host.join();
    ::close(viewerFd);
    ::close(hostFd);
    return run;
}

// Whether a host check was sent is seen from the host's side, whether it passed from the viewer's
// result. A dialledId of 0 means that an address was dialled and no ID.
struct HandshakeCase {
    const char* name;
    HostScript host;
    unsigned dialledId;
    int timeoutMs;
    Status expected;
    bool expectHostCheckSent;
    bool expectHostCheckPassed;
};

// Covers the outcomes that need no stored keys; kHostKeyChanged and kHostUnproven are reached in
// the test that installs them.
TEST(PrepareMacViewerHandshake, ReachesEachStatus) {
    // Platform 2 gets a host check from build 527 on: 526 is let through without one, 527 is
    // asked. A dial without an ID and the unknown platform 3 skip it too. These rows end as
    // kVerified with hostCheckPassed false, so the status alone doesn't tell that an ID was
    // proven. The hello cut short has 8 of its 12 bytes. The one with another tag ends in 0x2E, 2,
    // 0, 0, which is 558 in little-endian order.
    const HandshakeCase cases[] = {
        {"no time-out", {.hello = Hello(2, 558)}, kDialled, 0, Status::kSecureChannelFailed, false, false},
        {"host closes before the handshake",
         {.handshake = false},
         kDialled,
         kTimeoutMs,
         Status::kSecureChannelFailed,
         false,
         false},
        {"no hello", {.closeAfterHello = true}, kDialled, kTimeoutMs, Status::kNoAuthRequest, false, false},
        {"hello cut short",
         {.hello = Bytes{'A', 'U', 'T', 'H', 1, 0xFF, 2, 1}, .closeAfterHello = true},
         kDialled,
         kTimeoutMs,
         Status::kNoAuthRequest,
         false,
         false},
        {"hello with another tag",
         {.hello = Bytes{'A', 'U', 'T', 'X', 1, 0xFF, 2, 1, 0x2E, 2, 0, 0}},
         kDialled,
         kTimeoutMs,
         Status::kNoAuthRequest,
         false,
         false},
        {"address dial", {.hello = Hello(2, 558)}, 0, kTimeoutMs, Status::kVerified, false, false},
        {"build 526", {.hello = Hello(2, 526)}, kDialled, kTimeoutMs, Status::kVerified, false, false},
        {"unknown platform", {.hello = Hello(3, 558)}, kDialled, kTimeoutMs, Status::kVerified, false, false},
        {"build 527 answers with the dialled ID",
         {.hello = Hello(2, 527), .answer = HostCheck(kDialled)},
         kDialled,
         kTimeoutMs,
         Status::kVerified,
         true,
         true},
        {"the other platform answers with the dialled ID",
         {.hello = Hello(1, 600), .answer = HostCheck(kDialled)},
         kDialled,
         kTimeoutMs,
         Status::kVerified,
         true,
         true},
        {"no answer to the host check",
         {.hello = Hello(2, 558)},
         kDialled,
         kTimeoutMs,
         Status::kNoValidDeviceId,
         true,
         false},
        {"mistagged answer",
         {.hello = Hello(2, 558), .answer = EncodedBytes(AuthVerdict{1, 0, 0, 0}.Encode())},
         kDialled,
         kTimeoutMs,
         Status::kNoValidDeviceId,
         true,
         false},
        {"a different device answers",
         {.hello = Hello(2, 558), .answer = HostCheck(987654321)},
         kDialled,
         kTimeoutMs,
         Status::kDifferentDevice,
         true,
         false},
    };
    for (const HandshakeCase& c : cases) {
        const HandshakeRun run = RunAgainstHost(c.host, c.dialledId, c.timeoutMs);
        EXPECT_EQ(run.result.status, c.expected) << c.name;
        EXPECT_EQ(run.seen.hostCheck.has_value(), c.expectHostCheckSent) << c.name;
        // The ID on the wire must be the dialled one, even where the host then answers with a
        // different one.
        if (run.seen.hostCheck) {
            EXPECT_EQ(*run.seen.hostCheck, c.dialledId) << c.name;
        }
        EXPECT_EQ(run.result.hostCheckPassed, c.expectHostCheckPassed) << c.name;
        // Checked for every case, so the caller's time-outs must come back after failures as well
        // as after success.
        EXPECT_EQ(run.receiveTimeoutAfter.tv_sec, 7) << c.name << ": receive time-out restored";
        EXPECT_EQ(run.receiveTimeoutAfter.tv_usec, 200000) << c.name;
        EXPECT_EQ(run.sendTimeoutAfter.tv_sec, 3) << c.name << ": send time-out restored";
        EXPECT_EQ(run.sendTimeoutAfter.tv_usec, 0) << c.name;
        if (c.expected == Status::kVerified) {
            // Has to stop here when there is no channel, since the next line dereferences it.
            ASSERT_TRUE(run.result.channel) << c.name;
            EXPECT_TRUE(run.result.channel->IsEstablished()) << c.name;
            AuthHello::Bytes sentHello{};
            // std::copy checks no bounds, so the hello of a row expected to verify must fit into
            // AuthHello::Bytes.
            std::copy(c.host.hello.begin(), c.host.hello.end(), sentHello.begin());
            EXPECT_EQ(run.result.hello, sentHello) << c.name << ": the hello as received";
        }
    }
}

// The host hangs up before the handshake, so nothing received can have touched the hello.
TEST(PrepareMacViewerHandshake, HelloHoldsTheTagAndZerosUntilOneArrives) {
    const HandshakeRun run = RunAgainstHost({.handshake = false}, kDialled, kTimeoutMs);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(run.result.hello, (AuthHello::Bytes{'A', 'U', 'T', 'H', 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(run.result.channel) << "the channel stays in the result whatever the status";
    EXPECT_FALSE(run.result.channel->IsEstablished());
}

// One run reaches a different device and one the right device; the capture has to exist before
// both of them.
TEST(PrepareMacViewerHandshake, LogsTheHostCheckOutcomeWithBothIds) {
    test::LogCapture capture;
    RunAgainstHost({.hello = Hello(2, 558), .answer = HostCheck(987654321)}, kDialled, kTimeoutMs);
    RunAgainstHost({.hello = Hello(2, 558), .answer = HostCheck(kDialled)}, kDialled, kTimeoutMs);
    const std::string log = capture.Text();
    EXPECT_NE(log.find("[CLIENT-PROBE] Dialled device 123456789 but reached device 987654321."), std::string::npos);
    EXPECT_NE(log.find("[CLIENT-PROBE] Host check passed: this is device 123456789."), std::string::npos);
}

// With the trusted keys in place, the first host that proves an ID has its key kept; a later answer for that ID
// with another key, or from a host that skips the host check with a key not trusted for the ID, stops the route.
TEST(PrepareMacViewerHandshake, KeepsTheFirstKeyOfAnIdAndStopsAnotherOne) {
    test::TempDir dir;
    // Shared with the installed pointer, so the test can change and query the same store that the
    // handshake uses.
    const auto keys = std::make_shared<KnownHostKeys>(dir.path() / "support");
    InstallKnownHostKeys(keys);
    // A made-up key, different from the one the scripted host presents.
    const std::string otherKey(128, 'e');
    // One step does dial this ID, but no host proves it, so no key may be stored for it.
    constexpr unsigned kNeverDialled = 987654321;
    struct Step {
        const char* name;
        HostScript host;
        unsigned dialledId;
        Status expected;
        bool trustOtherKeyFirst;
    };
    // The order matters, as all steps share one store. The first step stores the host's key, the
    // next two depend on it, and the sixth puts another key in its place, which the last step then
    // meets. This works because the host presents the same key in every run.
    const Step steps[] = {
        {"first proof keeps the key", {.hello = Hello(2, 558), .answer = HostCheck(kDialled)}, kDialled,
         Status::kVerified, false},
        {"the same key again", {.hello = Hello(2, 558), .answer = HostCheck(kDialled)}, kDialled, Status::kVerified,
         false},
        {"an old build with the trusted key", {.hello = Hello(2, 526)}, kDialled, Status::kVerified, false},
        {"an old build never trusted", {.hello = Hello(2, 526)}, kNeverDialled, Status::kHostUnproven, false},
        {"an address dial", {.hello = Hello(2, 526)}, 0, Status::kVerified, false},
        {"another key for the ID", {.hello = Hello(2, 558), .answer = HostCheck(kDialled)}, kDialled,
         Status::kHostKeyChanged, true},
        {"an old build with another key", {.hello = Hello(2, 526)}, kDialled, Status::kHostUnproven, false},
    };
    for (const Step& step : steps) {
        // Replaces the key kept for the dialled ID, so that the unchanged host now looks like a
        // different one.
        if (step.trustOtherKeyFirst) ASSERT_TRUE(keys->Trust(kDialled, otherKey).has_value());
        const HandshakeRun run = RunAgainstHost(step.host, step.dialledId, kTimeoutMs);
        EXPECT_EQ(run.result.status, step.expected) << step.name;
        // The host's key is reported for refused hosts as well as for verified ones.
        EXPECT_TRUE(IsHostKeyText(run.result.hostKey)) << step.name;
    }
    // Had the refused step stored the host's key under this ID, the verdict would no longer be
    // kFirstSeen.
    EXPECT_EQ(keys->Check(kNeverDialled, std::string(128, '0')), HostKeyVerdict::kFirstSeen)
        << "a host that cannot prove the ID is not remembered";
    // Takes the store out again, so that other tests in this program run without it.
    InstallKnownHostKeys(nullptr);
}

TEST(MacViewerHandshakeFailureMessage, GivesTheUsersTextForEachFailure) {
    struct Case {
        Status status;
        bool viaServer;
        std::string expected;
    };
    // Only kSecureChannelFailed is tried both ways, with a different text for each route. Success
    // and a number outside the enum both give an empty text.
    const Case cases[] = {
        {Status::kSecureChannelFailed, true,
         "The remote computer did not complete the secure connection through the server. Try again."},
        {Status::kSecureChannelFailed, false,
         "Could not secure that connection. Try the device ID for automatic fallback."},
        {Status::kNoAuthRequest, false, "The remote computer did not ask for authorization. No password was sent."},
        {Status::kNoValidDeviceId, true, "The remote computer did not return a valid device ID. No password was sent."},
        {Status::kDifferentDevice, false,
         "Reached a different computer than the one you dialled. No password was sent."},
        {Status::kHostKeyChanged, true,
         "The computer answering for this ID is not the one you connected to before. No password was sent."},
        {Status::kHostUnproven, false,
         "The computer answering for this ID could not prove it is that device. No password was sent."},
        {Status::kVerified, false, ""},
        {static_cast<Status>(77), true, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MacViewerHandshakeFailureMessage(c.status, c.viaServer), c.expected)
            << static_cast<std::uint32_t>(c.status) << " via server " << c.viaServer;
    }
}

}  // namespace
}  // namespace vorlyn
