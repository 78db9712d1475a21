#pragma once

// A scripted HTTPS server on 127.0.0.1 for tests of clients of the account server. It makes a throw-away
// authority and a certificate for 127.0.0.1 and localhost when it starts (no key leaves the process but the
// authority's certificate, written for the client to trust), answers each path as scripted (404 otherwise)
// and records every request it receives.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace httplib {
class SSLServer;
}

namespace vorlyn::test {

struct ScriptedAnswer {
    enum class Kind {
        Plain,    // status, headers and the body with its Content-Length
        Chunked,  // the body in chunks of 64 KiB, no length announced
        Slow,     // nothing until ReleaseSlowAnswers (or the server stops), then as Plain
        Dropped,  // status and headers announcing the body's length, then the connection closes
    };
    Kind kind = Kind::Plain;
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string target;  // the request line's target as sent: the path with its query

    // The first header of that name (compared without case), or nullopt.
    std::optional<std::string> Header(std::string_view name) const;
};

class HttpsStandIn {
public:
    // Starts listening; Running() tells whether it could.
    HttpsStandIn();
    ~HttpsStandIn();
    HttpsStandIn(const HttpsStandIn&) = delete;
    HttpsStandIn& operator=(const HttpsStandIn&) = delete;

    bool Running() const { return running_; }
    int Port() const { return port_; }
    // "https://127.0.0.1:<port>"
    std::string Origin() const;
    // The PEM file of the authority that signed the server's certificate.
    const std::filesystem::path& CaBundle() const { return caBundle_; }

    void Script(std::string path, ScriptedAnswer answer);
    // Answers `path` with what `responder` makes of each request (instead of a fixed script), for
    // answers that must echo what the client sent. Called on the server's threads.
    void Respond(std::string path, std::function<ScriptedAnswer(const RecordedRequest&)> responder);
    // Forgets the script and the recorded requests, and releases slow answers still waiting.
    void Reset();
    void ReleaseSlowAnswers();
    std::vector<RecordedRequest> Requests() const;
    // Waits up to `limit` for at least `count` recorded requests; true when they are there.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds limit);

private:
    TempDir folder_;
    std::filesystem::path caBundle_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread listener_;
    bool running_ = false;
    int port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::condition_variable recorded_;
    std::map<std::string, ScriptedAnswer> script_;
    std::map<std::string, std::function<ScriptedAnswer(const RecordedRequest&)>> responders_;
    std::vector<RecordedRequest> requests_;
    std::uint64_t releaseCount_ = 0;
    bool stopping_ = false;
};

}  // namespace vorlyn::test
