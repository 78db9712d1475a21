// Which viewers the login-window host remembers, and when a user's host is told to admit them by password.

#include "service/login_recovery_peers.h"

#include <gtest/gtest.h>

#include <string>

#include "service/console.h"

namespace vorlyn::service {
namespace {

using namespace std::chrono_literals;

// The tests pass every time in themselves, so none of them waits: a later moment is written as
// this start plus a duration.
constexpr uid_t kFirstUser = kFirstUserUid;
const LoginRecoveryPeers::TimePoint kStart = LoginRecoveryPeers::TimePoint{} + 1h;

// A 128-character lower-case hexadecimal peer ending in `n` in hexadecimal.
std::string Peer(unsigned n) {
    // Peers differ only in their last two characters: 31 ends in "1f", since 31 % 16 is 15 and 31
    // / 16 is 1. Values from 0 to 255 give distinct peers; 256 would repeat peer 0.
    std::string peer(kLoginPeerChars, 'a');
    static constexpr char kDigits[] = "0123456789abcdef";
    peer[kLoginPeerChars - 1] = kDigits[n % 16];
    peer[kLoginPeerChars - 2] = kDigits[n / 16 % 16];
    return peer;
}

TEST(LoginRecoveryPeersTest, TheLoginWindowKeepsTheLastEightPeers) {
    LoginRecoveryPeers peers;
    // Uid 0 has to claim first, or each Remember below would be refused.
    peers.Claim(0, kStart);
    for (unsigned n = 0; n < 9; ++n) EXPECT_TRUE(peers.Remember(0, Peer(n))) << n;
    // The repeat must not use up a place: peer 1, by now the oldest of the eight, is still
    // expected below.
    EXPECT_TRUE(peers.Remember(0, Peer(8))) << "a peer remembered again is accepted";
    // RequiresPassword answers false until a user's host has claimed, so this claim is what makes
    // the remembered list observable.
    peers.Claim(kFirstUser, kStart);
    EXPECT_FALSE(peers.RequiresPassword(kFirstUser, Peer(0), kStart)) << "the oldest was dropped";
    for (unsigned n = 1; n < 9; ++n) EXPECT_TRUE(peers.RequiresPassword(kFirstUser, Peer(n), kStart)) << n;
}

TEST(LoginRecoveryPeersTest, RememberRefusesMalformedPeersAndOtherCallers) {
    std::string upper = Peer(0);
    upper[0] = 'A';
    std::string nonHex = Peer(0);
    nonHex[5] = 'g';
    struct Case {
        const char* what;
        uid_t uid;
        std::string peer;
    };
    // Each case departs from an accepted call in one respect, so a refusal can only come from the
    // rule it names.
    const Case cases[] = {
        {"upper-case hexadecimal", 0, upper},
        {"127 characters", 0, Peer(0).substr(1)},
        {"129 characters", 0, Peer(0) + "a"},
        {"a letter beyond f", 0, nonHex},
        {"a user's host", kFirstUser, Peer(0)},
    };
    for (const Case& c : cases) {
        // A new object for each case keeps one case's peers and claims out of the next.
        LoginRecoveryPeers peers;
        peers.Claim(0, kStart);
        EXPECT_FALSE(peers.Remember(c.uid, c.peer)) << c.what;
    }

    LoginRecoveryPeers never;
    EXPECT_FALSE(never.Remember(0, Peer(0))) << "no login-window claim yet";
    LoginRecoveryPeers after;
    after.Claim(0, kStart);
    after.Claim(kFirstUser, kStart);
    EXPECT_FALSE(after.Remember(0, Peer(0))) << "the user's host has claimed since";
}

TEST(LoginRecoveryPeersTest, TheRecoveryWindowLastsThreeHundredSecondsFromTheUsersClaim) {
    LoginRecoveryPeers peers;
    peers.Claim(0, kStart);
    ASSERT_TRUE(peers.Remember(0, Peer(1)));
    EXPECT_FALSE(peers.RequiresPassword(kFirstUser, Peer(1), kStart)) << "still at the login window";

    const auto opened = kStart + 10min;
    peers.Claim(kFirstUser, opened);
    EXPECT_TRUE(peers.RequiresPassword(kFirstUser, Peer(1), opened));
    // The window includes its start and excludes its end: one nanosecond before 300 seconds still
    // counts, 300 seconds exactly does not.
    EXPECT_TRUE(peers.RequiresPassword(kFirstUser, Peer(1), opened + kRecoveryWindow - 1ns));
    EXPECT_FALSE(peers.RequiresPassword(kFirstUser, Peer(1), opened + kRecoveryWindow));
    EXPECT_FALSE(peers.RequiresPassword(kFirstUser, Peer(2), opened)) << "an unknown peer";
    EXPECT_FALSE(peers.RequiresPassword(kFirstUser - 1, Peer(1), opened)) << "a system uid";
    EXPECT_FALSE(peers.RequiresPassword(0, Peer(1), opened)) << "the login-window host";

    // Another claim by a user's host without a login-window claim before it opens no new window.
    const auto later = opened + kRecoveryWindow + 1min;
    // This is 360 seconds after the first window opened, so a true answer could only come from a
    // window reopened here.
    peers.Claim(kFirstUser, later);
    EXPECT_FALSE(peers.RequiresPassword(kFirstUser, Peer(1), later));

    // The next login-window claim forgets every peer.
    peers.Claim(0, later);
    // This claim does open a new window, so the false answer shows that the list was emptied.
    peers.Claim(kFirstUser, later);
    EXPECT_FALSE(peers.RequiresPassword(kFirstUser, Peer(1), later));
}

}  // namespace
}  // namespace vorlyn::service
