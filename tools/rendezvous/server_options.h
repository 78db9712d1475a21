#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorlyn::rendezvous {

// Everything an operator or a test may change. The ports are the ones the clients dial; 0 lets the
// system choose (tests).
struct ServerOptions {
    std::string bindAddress = "0.0.0.0";
    std::uint16_t signalingPort = 9878;  // TCP
    std::uint16_t probePort = 9879;      // UDP, "udp_probe"
    std::uint16_t relayPort = 9880;      // TCP
    // Open connections per TCP listener; further ones are closed at once.
    std::size_t maxConnections = 256;
    // Open connections per TCP listener from one address, so that no address can take every slot.
    std::size_t maxConnectionsPerAddress = 32;
    // The last this many of `maxConnections` only go to addresses that have no connection open yet.
    std::size_t newAddressReserve = 32;
    // A signaling line longer than this ends its connection.
    std::size_t maxLineBytes = 4096;
    // A connection must complete its first line (signaling line or relay pairing line) this soon after
    // it was accepted,
    int firstLineTimeoutMs = 10000;
    // and each later signaling line this soon after its first byte arrived, however its bytes trickle in.
    int lineTimeoutMs = 10000;
    // A signaling connection that completes no line, or a relayed pair that carries no byte, for this
    // long is closed, so that a client that vanished without closing frees its ID and its slot. Clients
    // heartbeat every 15 s.
    int idleTimeoutMs = 60000;
    // How long an introduced session id stays valid for the relay, and so the longest a relay leg waits
    // for its partner.
    int pairTimeoutMs = 30000;
    // Introduced session ids held at once. Far above what a server of `maxConnections` clients
    // introduces within a pairing time; when it is reached, the address holding the most gives way.
    std::size_t maxOpenSessions = 65536;
    // Introductions ("connect_request") granted to one registered ID, and to one address whatever IDs
    // it registers: a burst, then so many a minute. A client asks once per dial; an address may be a
    // network of many clients behind one public address.
    std::size_t idIntroductionBurst = 10;
    std::size_t idIntroductionsPerMinute = 20;
    std::size_t addressIntroductionBurst = 40;
    std::size_t addressIntroductionsPerMinute = 120;
    // Introductions to one registered ID, whoever asks, so that no crowd of addresses can flood one host
    // with them (each costs the host a connectivity check and a relay leg).
    std::size_t targetIntroductionBurst = 20;
    std::size_t targetIntroductionsPerMinute = 40;
    // Refused introductions are logged at most once in this long, with how many there were.
    int refusalLogIntervalMs = 10000;
};

}  // namespace vorlyn::rendezvous
