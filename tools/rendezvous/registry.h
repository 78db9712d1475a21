#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/mutex.h"
#include "tools/rendezvous/signaling_messages.h"

namespace vorlyn::rendezvous {

// One signaling connection as other connections see it: the way to write a line to it. Lines are
// written whole, one at a time, and never after Close, so a connection that ends while another thread
// holds its link never has a line written to a reused descriptor.
class PeerLink {
public:
    PeerLink(int fd, std::string address) : fd_(fd), address_(std::move(address)) {}
    // The connection's peer address (numeric text, no port).
    const std::string& Address() const { return address_; }
    // False when closed or when the send failed (or timed out).
    bool Send(std::string_view line);
    // No line is sent after this returns; the descriptor itself stays with its owner.
    void Close();

private:
    vorlyn::Mutex mutex_;
    const int fd_;
    const std::string address_;
    bool closed_ VORLYN_GUARDED_BY(mutex_) = false;
};

struct Registration {
    std::string token;
    std::optional<Endpoint> announced;  // "lan_ip" and "lan_port" of "register"
    std::optional<Endpoint> observed;   // where this ID's "udp_probe" came from
    std::shared_ptr<PeerLink> link;
};

enum class RegisterRefusal {
    IdInUse,  // another live connection holds the ID
    NoRandomness,
};

// The IDs registered right now, one live connection each.
class Registry {
public:
    // Registers `id` for `link` and returns its token. The same link registering the same ID again
    // keeps the token (and the observed address) and takes the new announced address.
    std::expected<std::string, RegisterRefusal> Register(const std::string& id, std::optional<Endpoint> announced,
                                                         std::shared_ptr<PeerLink> link);
    // Removes `id` only while `link` still holds it.
    void Unregister(const std::string& id, const PeerLink* link);
    // Records the public address of `id` when `token` is its current token.
    bool RecordProbe(const std::string& id, const std::string& token, Endpoint observed);
    std::optional<Registration> Find(const std::string& id) const;

private:
    mutable vorlyn::Mutex mutex_;
    std::unordered_map<std::string, Registration> entries_ VORLYN_GUARDED_BY(mutex_);
};

}  // namespace vorlyn::rendezvous
