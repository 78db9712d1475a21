#include "tools/rendezvous/signaling_server.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "foundation/logger.h"
#include "tools/rendezvous/safe_text.h"

namespace vorlyn::rendezvous {

namespace {

constexpr std::size_t kReceiveChunk = 4096;
constexpr std::size_t kSessionBytes = 16;
// A client that does not read its replies must not hold up the thread that writes to it for long.
constexpr int kSendTimeoutMs = 5000;

// Candidates of one registration, the observed (public) address first: a host punches towards the
// first public or "srflx" candidate it finds, and only the observed one carries its UDP socket's port.
std::vector<Candidate> CandidatesOf(const Registration& registration) {
    std::vector<Candidate> candidates;
    if (registration.observed) candidates.push_back({*registration.observed, kCandidateObserved});
    if (registration.announced) candidates.push_back({*registration.announced, kCandidateAnnounced});
    return candidates;
}

std::string_view LimitName(IntroductionLimiter::Verdict verdict) {
    switch (verdict) {
        case IntroductionLimiter::Verdict::IdOverLimit: return "ID's";
        case IntroductionLimiter::Verdict::AddressOverLimit: return "address's";
        case IntroductionLimiter::Verdict::TargetOverLimit: return "target's";
        case IntroductionLimiter::Verdict::Granted: break;
    }
    return "";
}

// One client connection: its line buffer and the ID it registered.
class Connection {
public:
    Connection(int fd, const sockaddr_storage& peer, const ServerOptions& options, SignalingServer::Shared& shared)
        : fd_(fd),
          address_(AddressText(peer) + ":" + std::to_string(AddressPort(peer))),
          options_(options),
          shared_(shared),
          link_(std::make_shared<PeerLink>(fd, AddressText(peer))) {}

    void Run() {
        SetTimeout(fd_, SO_SNDTIMEO, kSendTimeoutMs);
        const auto& log = common::Logger::GetCoreLogger();
        char chunk[kReceiveChunk];
        while (true) {
            const Deadline deadline = NextDeadline();
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline.at - Clock::now());
            pollfd waiting{fd_, POLLIN, 0};
            const int ready = left.count() > 0 ? ::poll(&waiting, 1, static_cast<int>(left.count())) : 0;
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) {
                log->info("[RENDEZVOUS] {} {} {} ms; closing", Name(), deadline.what, deadline.ms);
                break;
            }
            if (ready < 0) break;
            const ssize_t received = ::recv(fd_, chunk, sizeof(chunk), MSG_DONTWAIT);
            if (received < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (received <= 0) break;
            const Clock::time_point now = Clock::now();
            if (buffer_.empty()) partialSince_ = now;
            buffer_.append(chunk, static_cast<std::size_t>(received));
            if (!HandleCompleteLines(now)) break;
        }
        link_->Close();
        if (!id_.empty()) {
            shared_.registry.Unregister(id_, link_.get());
            log->info("[RENDEZVOUS] {} unregistered", Name());
        }
    }

private:
    using Clock = std::chrono::steady_clock;

    struct Deadline {
        Clock::time_point at;
        std::string_view what;  // completes "<who> <what> <ms> ms; closing"
        int ms;
    };

    // Bytes only count once they complete a line: a connection must complete its first line soon after
    // it was accepted, every later line soon after its first byte, and some line within the idle time.
    Deadline NextDeadline() const {
        if (!lastLine_) return Until(accepted_, "sent no complete line within", options_.firstLineTimeoutMs);
        if (!buffer_.empty()) return Until(partialSince_, "did not complete a line within", options_.lineTimeoutMs);
        return Until(*lastLine_, "idle for", options_.idleTimeoutMs);
    }

    static Deadline Until(Clock::time_point from, std::string_view what, int ms) {
        return {from + std::chrono::milliseconds(ms), what, ms};
    }

    // Handles every complete line in the buffer; false when the connection must end.
    bool HandleCompleteLines(Clock::time_point now) {
        std::size_t start = 0;
        for (std::size_t end; (end = buffer_.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string_view line(buffer_.data() + start, end - start);
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (line.size() > options_.maxLineBytes) return DropOverlong();
            if (!line.empty()) Handle(line);
            lastLine_ = now;
        }
        if (start > 0) partialSince_ = now;  // what is left began in this chunk
        buffer_.erase(0, start);
        return buffer_.size() <= options_.maxLineBytes || DropOverlong();
    }

    bool DropOverlong() {
        common::Logger::GetCoreLogger()->warn("[RENDEZVOUS] {} sent a line over {} bytes; closing", Name(),
                                              options_.maxLineBytes);
        return false;
    }

    void Handle(std::string_view line) {
        std::visit(
            [&](auto&& request) {
                using T = std::decay_t<decltype(request)>;
                if constexpr (std::is_same_v<T, RegisterRequest>) {
                    HandleRegister(request);
                } else if constexpr (std::is_same_v<T, HeartbeatRequest>) {
                    link_->Send(HeartbeatAckLine());
                } else if constexpr (std::is_same_v<T, ConnectRequest>) {
                    HandleConnect(request);
                } else if constexpr (std::is_same_v<T, MalformedRequest>) {
                    SendError(kErrorMalformed);
                } else {
                    common::Logger::GetCoreLogger()->debug("[RENDEZVOUS] {} sent an unknown line of {} bytes", Name(),
                                                           line.size());
                }
            },
            ParseRequest(line));
    }

    void HandleRegister(const RegisterRequest& request) {
        const auto& log = common::Logger::GetCoreLogger();
        // One ID per connection: registering another one gives up the first.
        if (!id_.empty() && id_ != request.id) {
            shared_.registry.Unregister(id_, link_.get());
            id_.clear();
        }
        const auto token = shared_.registry.Register(request.id, request.local, link_);
        if (!token) {
            if (token.error() == RegisterRefusal::IdInUse) {
                log->warn("[RENDEZVOUS] {} asked for ID {}, still held by another connection", Name(), request.id);
                SendError(kErrorIdInUse);
            } else {
                SendError(kErrorServer);
            }
            return;
        }
        id_ = request.id;
        log->info("[RENDEZVOUS] {} registered as {} (announced {}:{})", address_, id_,
                  request.local ? request.local->ip : "-", request.local ? request.local->port : 0);
        if (const auto line = RegisterAckLine(*token)) link_->Send(*line);
    }

    void HandleConnect(const ConnectRequest& request) {
        const auto& log = common::Logger::GetCoreLogger();
        if (id_.empty()) return SendError(kErrorNotRegistered);
        if (request.targetId == id_) return SendError(kErrorOwnId);
        const Clock::time_point now = Clock::now();
        if (const auto verdict = shared_.limiter.Request(id_, link_->Address(), request.targetId, now);
            verdict != IntroductionLimiter::Verdict::Granted) {
            if (const auto count = shared_.overLimit.Count(now)) {
                log->warn("[RENDEZVOUS] {} connect request(s) over the rate limit since the last report; the "
                          "latest from {} for {} was over the {} limit",
                          *count, Name(), request.targetId, LimitName(verdict));
            }
            return SendError(kErrorTooManyRequests);
        }
        const auto self = shared_.registry.Find(id_);
        const auto target = shared_.registry.Find(request.targetId);
        if (!self || !target) {
            log->info("[RENDEZVOUS] {} asked for {}, which is not registered", id_, request.targetId);
            return SendError(kErrorTargetOffline);
        }
        const std::string sessionId = RandomHex(kSessionBytes);
        const std::string sessionToken = RandomHex(kSessionBytes);
        const auto toHost = PeerInfoLine({sessionId, sessionToken, id_, kRoleHost, CandidatesOf(*self)});
        const auto toViewer =
            PeerInfoLine({sessionId, sessionToken, request.targetId, kRoleViewer, CandidatesOf(*target)});
        if (!toHost || !toViewer) return SendError(kErrorServer);
        // Issued before either side hears of it, so that no relay leg can come first.
        if (!shared_.sessions.Issue(sessionId, link_->Address(), target->link->Address())) {
            if (const auto count = shared_.noRoom.Count(now)) {
                log->warn("[RENDEZVOUS] {} introduction(s) found no room for a session since the last report; the "
                          "latest: {} asked for {}",
                          *count, Name(), request.targetId);
            }
            return SendError(kErrorServer);
        }
        if (!target->link->Send(*toHost)) {
            shared_.sessions.Withdraw(sessionId);
            log->warn("[RENDEZVOUS] Could not reach {} for {}", request.targetId, id_);
            return SendError(kErrorTargetOffline);
        }
        link_->Send(*toViewer);
        log->info("[RENDEZVOUS][session {}] Introduced {} (viewer) to {} (host)", sessionId, id_, request.targetId);
    }

    void SendError(std::string_view message) {
        if (const auto line = ErrorLine(message)) link_->Send(*line);
    }

    std::string Name() const { return id_.empty() ? address_ : id_ + " (" + address_ + ")"; }

    const int fd_;
    const std::string address_;
    const ServerOptions& options_;
    SignalingServer::Shared& shared_;
    const std::shared_ptr<PeerLink> link_;
    const Clock::time_point accepted_ = Clock::now();
    std::string buffer_;                         // the bytes of a line not yet complete
    Clock::time_point partialSince_;             // when the first byte of buffer_ arrived
    std::optional<Clock::time_point> lastLine_;  // when the last line was completed
    std::string id_;
};

}  // namespace

SignalingServer::SignalingServer(const ServerOptions& options, Registry& registry, SessionBook& sessions)
    : options_(options),
      shared_{registry,
              sessions,
              IntroductionLimiter({options.idIntroductionBurst, options.idIntroductionsPerMinute},
                                  {options.addressIntroductionBurst, options.addressIntroductionsPerMinute},
                                  {options.targetIntroductionBurst, options.targetIntroductionsPerMinute}),
              RefusalLog(std::chrono::milliseconds(options.refusalLogIntervalMs)),
              RefusalLog(std::chrono::milliseconds(options.refusalLogIntervalMs))},
      service_("Signaling", options, [this](int fd, const sockaddr_storage& peer) { Serve(fd, peer); }) {}

bool SignalingServer::Start() { return service_.Start(options_.bindAddress, options_.signalingPort); }

void SignalingServer::Serve(int fd, const sockaddr_storage& peer) {
    Connection(fd, peer, options_, shared_).Run();
}

}  // namespace vorlyn::rendezvous
