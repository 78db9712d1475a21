#pragma once

// One blocking HTTPS exchange on libcurl: https only, certificate and host name always verified, no
// redirects followed (a 3xx is the answer), no cookies, no cache. The answer's body is bounded while it
// arrives, so a larger one is never held in memory.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorlyn::platform::https {

struct Request {
    std::string url;                   // "https://..."; any other scheme fails without traffic
    std::vector<std::string> headers;  // "Name: value" lines, sent as given
    std::string_view body;             // empty: a GET; otherwise a POST of these bytes
    std::string caBundle;              // PEM file of trusted authorities; empty: the system's
    std::size_t maxBodyBytes = 0;      // an answer announcing or delivering more fails
    // An open file the answer's body is written to instead of Answer::body; -1: the body is kept in memory.
    int bodyFile = -1;
    // Read before every wait step; true abandons the exchange at once. Null: no cancelling.
    const std::atomic<bool>* cancel = nullptr;
    std::chrono::seconds connectTimeout{8};  // connecting, and the longest stall of the answer
    std::chrono::seconds totalTimeout{20};
};

enum class Outcome {
    Answered,   // status and body hold the server's answer
    Refused,    // the request could not be set up (not https, no curl handle)
    Cancelled,  // the cancel flag was seen set
    TimedOut,   // the exchange outlived its time-outs or the wait's last step
    Failed,     // transport or certificate failure, a dropped connection, or the body file not written
    TooLarge,   // the answer announced or delivered more than maxBodyBytes
};

struct Answer {
    Outcome outcome = Outcome::Failed;
    long status = 0;   // the HTTP status, when Answered
    std::string body;  // the body as received, when Answered and kept in memory
};

// The wait: steps of this length, for at most the total time-out and kWaitGrace more.
inline constexpr std::chrono::milliseconds kWaitStep{100};
inline constexpr std::chrono::seconds kWaitGrace{2};

// Blocks the calling thread until the exchange ends.
Answer Perform(const Request& request);

}  // namespace vorlyn::platform::https
