#pragma once

namespace vorlyn {

// The connect card's phases, in the order a dial goes through them. The numbers are what the user
// interface and the test tools show; they never change.
enum class ConnectPhase : int {
    kSearchingLan = 1,  // looking for the dialled ID on the local network
    kConnecting = 2,    // connecting, or trying the next route
    kVerifying = 3,     // checking the route (secure channel, host check)
    kSigningIn = 4,     // signing in, with a progress text
    kConnected = 5,
    kFailed = 6,
};

}  // namespace vorlyn
