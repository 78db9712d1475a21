/*
 * Checks that remote control attached to a direct call stays tied to that call: who may attach,
 * what revokes it and what its end cleans up. The fixture begins a call and lists a participant's
 * connection under the call's token and kPeerKey. Tests then attach a second connection and get
 * its gate, which holds the revoked flag and the mutex that is held while a command is applied.
 * The call registry is shared by the whole process, so it is reset around each test, and a test
 * that attaches remote control ends that connection itself.
 */
#include "host/session/registry/call_remote_connections.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "calls/registry/call_connection_hooks.h"
#include "calls/registry/call_registry.h"
#include "host/session/registry/send_all_bytes.h"
#include "tests/host/session/registry/listed_viewer.h"
#include "tests/net/quiet_log.h"

namespace vorlyn {
namespace {

using test::ListedViewer;

constexpr const char* kPeerKey = "0011223344556677";

// Ends a listed connection as its host connection does at teardown.
void EndConnection(int socket, const std::shared_ptr<RemoteCommandGate>& gate = nullptr,
                   const sessionauth::Decision& decision = {}) {
    // The scope lives only as long as this function body, so the work of its destructor is done
    // when EndConnection returns.
    const CallRemoteScope end(socket, gate, decision);
}

class CallRemoteConnectionsTest : public testing::Test {
protected:
    void SetUp() override {
        calls_.ResetForTesting();
        // The token ties the later steps to this call, so it is reserved first. The participant
        // comes last, because listing a peer needs the call to be running.
        token_ = calls_.ReserveDirectCall();
        ASSERT_TRUE(calls_.BeginDirectCall(token_, false));
        ASSERT_TRUE(RegisterDirectCallPeer(participant_.hostFd(), token_, kPeerKey));
    }
    void TearDown() override {
        // Runs while participant_ still exists, so its entry is gone before the socket number can
        // be used again. A test may have ended this connection already; ending it twice does no
        // harm here.
        EndConnection(participant_.hostFd());
        calls_.ResetForTesting();
    }

    // Remote control attached to the call from the participant's device, on `viewer`'s connection.
    std::shared_ptr<RemoteCommandGate> AttachRemoteControl(ListedViewer& viewer) {
        // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
        // Callers therefore check the gate for null before they use it.
        EXPECT_TRUE(calls_.BeginCallRemote(token_));
        auto gate = RegisterCallRemoteConnection(viewer.hostFd(), token_, kPeerKey);
        EXPECT_NE(gate, nullptr);
        return gate;
    }

    hostcall::CallRegistry& calls_ = hostcall::CallRegistry::Instance();
    ListedViewer participant_;
    std::uint64_t token_ = 0;
};

TEST_F(CallRemoteConnectionsTest, OnlyTheListedParticipantOfTheRunningCallIsItsPeer) {
    EXPECT_TRUE(IsCallRemotePeer(token_, kPeerKey));
    EXPECT_TRUE(hostcall::CallRemotePeerThroughHook(token_, kPeerKey)) << "the authorisation reaches it too";
    EXPECT_FALSE(IsCallRemotePeer(token_, "someone-else"));
    EXPECT_FALSE(IsCallRemotePeer(token_ + 1, kPeerKey));
    EXPECT_FALSE(IsCallRemotePeer(0, kPeerKey));
    EXPECT_FALSE(IsCallRemotePeer(token_, ""));
    calls_.ReleaseDirectCall(token_);
    EXPECT_FALSE(IsCallRemotePeer(token_, kPeerKey)) << "the call has ended";
}

TEST_F(CallRemoteConnectionsTest, ListingNeedsTheRunningCall) {
    EXPECT_FALSE(RegisterDirectCallPeer(-1, token_ + 1, kPeerKey));
    ListedViewer viewer;
    EXPECT_EQ(RegisterCallRemoteConnection(viewer.hostFd(), token_, kPeerKey), nullptr)
        << "remote control is not attached to the call";
    // With remote control begun, the next two refusals can only come from the wrong key and the
    // wrong token.
    ASSERT_TRUE(calls_.BeginCallRemote(token_));
    EXPECT_EQ(RegisterCallRemoteConnection(viewer.hostFd(), token_, "someone-else"), nullptr);
    EXPECT_EQ(RegisterCallRemoteConnection(viewer.hostFd(), token_ + 1, kPeerKey), nullptr);
    EXPECT_FALSE(g_hasCallRemotes.load());
}

TEST_F(CallRemoteConnectionsTest, EndingHostingRevokesAndShutsDownTheCallsRemoteControl) {
    ListedViewer remote;
    const auto gate = AttachRemoteControl(remote);
    ASSERT_NE(gate, nullptr);
    EXPECT_TRUE(g_hasCallRemotes.load());
    EXPECT_TRUE(remote.StillConnected()) << "writes pass while the gate is open";

    // Passing false is enough by itself: this test has not switched a meeting on before.
    calls_.SetHostMeetingActive(false);
    EXPECT_TRUE(gate->revoked.load());
    EXPECT_TRUE(remote.ReadsEndOfStream());
    const std::uint8_t record[] = {'K', 'E', 'E', 'P'};
    EXPECT_FALSE(remote.HostSend(record, sizeof(record))) << "a revoked connection writes nothing";
    EXPECT_TRUE(participant_.StillConnected()) << "the call's participant is no remote control";

    EndConnection(remote.hostFd(), gate);
    EXPECT_FALSE(g_hasCallRemotes.load());
}

TEST_F(CallRemoteConnectionsTest, StartingAMeetingRevokesNothing) {
    ListedViewer remote;
    const auto gate = AttachRemoteControl(remote);
    ASSERT_NE(gate, nullptr);
    calls_.SetHostMeetingActive(true);
    EXPECT_FALSE(gate->revoked.load());
    EXPECT_TRUE(remote.StillConnected());
    EndConnection(remote.hostFd(), gate);
}

// Ending the call waits for a command of the remote control that is being applied.
TEST_F(CallRemoteConnectionsTest, EndingTheCallWaitsForACommandBeingApplied) {
    ListedViewer remote;
    const auto gate = AttachRemoteControl(remote);
    ASSERT_NE(gate, nullptr);
    std::atomic<bool> applying{false};
    std::atomic<bool> applied{false};
    // Plays a command in progress. The mutex is taken before applying is raised, so the main
    // thread goes on only once the gate is held. The 100 ms leave time for ReleaseDirectCall to
    // return too early if it did not wait.
    std::thread injector([&] {
        vorlyn::MutexLock hold(gate->mutex);
        applying.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        applied.store(true);
    });
    while (!applying.load()) std::this_thread::yield();
    calls_.ReleaseDirectCall(token_);
    // applied is set before the mutex is released, so true here shows that the call's end waited
    // for the holder.
    EXPECT_TRUE(applied.load()) << "returned while a command was still being applied";
    EXPECT_TRUE(gate->revoked.load());
    EXPECT_TRUE(remote.ReadsEndOfStream());
    // The thread uses locals of this test by reference, so it must be finished before they go out
    // of scope.
    injector.join();
    EndConnection(remote.hostFd(), gate);
}

TEST_F(CallRemoteConnectionsTest, TheConnectionsEndDetachesRemoteControlAndUnlistsIt) {
    ListedViewer remote;
    const auto gate = AttachRemoteControl(remote);
    ASSERT_NE(gate, nullptr);
    sessionauth::Decision decision;
    // Marks this connection as the one that started remote control on the call. The checks below
    // expect its end to detach it from that call.
    decision.callRemoteStarted = true;
    decision.callRemoteToken = token_;
    EndConnection(remote.hostFd(), gate, decision);
    EXPECT_TRUE(gate->revoked.load());
    EXPECT_FALSE(g_hasCallRemotes.load());
    EXPECT_FALSE(calls_.CallRemoteActive());
    EXPECT_TRUE(calls_.BeginCallRemote(token_)) << "the call takes remote control again";

    EndConnection(participant_.hostFd());
    EXPECT_FALSE(IsCallRemotePeer(token_, kPeerKey)) << "the participant's connection ended";
}

TEST(SendAllBytes, RefusesWithoutWriting) {
    ListedViewer viewer;
    const std::uint8_t record[] = {'K', 'E', 'E', 'P'};
    // Two refusals: a socket number that is not valid, and a length of 0 on a good socket. The
    // peek afterwards shows that neither put a byte on the link.
    EXPECT_FALSE(SendAllBytes(-1, record, sizeof(record)));
    EXPECT_FALSE(SendAllBytes(viewer.hostFd(), record, 0));
    EXPECT_TRUE(viewer.NothingArrived());
}

}  // namespace
}  // namespace vorlyn
