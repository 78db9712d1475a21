/*
 * Carries remembered peers over from the uid 0 host to the next user's host. A uid 0 claim empties
 * the list and lets Remember fill it; the next claim by another uid closes it and sets the
 * deadline up to which RequiresPassword matches against it.
 */
#include "service/login_recovery_peers.h"

#include <algorithm>

#include "service/console.h"

namespace vorlyn::service {
namespace {

bool ValidPeer(std::string_view peer) {
    return peer.size() == kLoginPeerChars && std::ranges::all_of(peer, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

void LoginRecoveryPeers::Claim(uid_t uid, TimePoint now) {
    if (uid == 0) {
        peers_.clear();
        loginWindow_ = true;
        windowEnd_ = TimePoint{};
    } else if (loginWindow_) {
        // Clearing the flag keeps later user claims from moving the deadline: claims at 0 s and
        // 200 s both leave it at 300 s.
        loginWindow_ = false;
        windowEnd_ = now + kRecoveryWindow;
    }
}

bool LoginRecoveryPeers::Remember(uid_t uid, std::string_view peer) {
    if (uid != 0 || !loginWindow_ || !ValidPeer(peer)) return false;
    // A repeated peer keeps its place in the order of age and pushes nobody out.
    if (std::ranges::find(peers_, peer) != peers_.end()) return true;
    if (peers_.size() == kMaxLoginPeers) peers_.erase(peers_.begin());
    peers_.emplace_back(peer);
    return true;
}

bool LoginRecoveryPeers::RequiresPassword(uid_t uid, std::string_view peer, TimePoint now) const {
    return uid >= kFirstUserUid && !loginWindow_ && now < windowEnd_ && ValidPeer(peer) &&
           std::ranges::find(peers_, peer) != peers_.end();
}

}  // namespace vorlyn::service
