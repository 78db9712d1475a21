/*
 * Carries out one account call from argument checks to answer. Both public forms go through
 * RequestImpl, which refuses bad arguments, looks up the server, fills in the HTTPS request and
 * blocks until it ends. Each failure on the way becomes the default Response with status 0. The
 * only state kept between calls is the last reason for having no server, which limits the logging.
 */
#include <algorithm>
#include <vector>

#include "directory/account/account_api.h"
#include "directory/account/account_server.h"
#include "foundation/logger.h"
#include "platform/https/https_request.h"
#include "platform/main_thread.h"
#include "platform/mutex.h"

namespace vorlyn::account {

namespace {

const auto& Log() { return common::Logger::GetCoreLogger(); }

vorlyn::Mutex g_reasonMutex;
// Empty after a call that found a server.
std::string g_lastReason VORLYN_GUARDED_BY(g_reasonMutex);

// The server to use, or nullopt. Why there is none is logged when the reason first appears, not per call.
std::optional<AccountServer> Server() {
    auto server = ConfiguredAccountServer();
    const std::string reason = server ? std::string() : server.error();
    {
        const vorlyn::MutexLock lock(g_reasonMutex);
        if (reason != g_lastReason && !reason.empty()) {
            Log()->warn("[ACC] No account server: {} is not used: {}.", AccountServerConfigPath().string(), reason);
        }
        // Storing the empty reason too makes a returning fault count as new: missing, missing,
        // found, missing logs two warnings.
        g_lastReason = reason;
    }
    if (!server) return std::nullopt;
    return *std::move(server);
}

Response RequestImpl(std::string_view path, std::string_view body, std::string_view token,
                     const std::atomic<bool>* cancel) {
    // These tests come before the server lookup, so a refused call reads no configuration file
    // either. An empty token is let through and simply sends no Authorization header.
    if (platform::IsMainThread() || body.size() > kMaxRequestBodyBytes || (!token.empty() && !ValidToken(token)) ||
        std::find(kAllowedPaths.begin(), kAllowedPaths.end(), path) == kAllowedPaths.end()) {
        return {};
    }
    const std::optional<AccountServer> server = Server();
    if (!server) return {};

    platform::https::Request request;
    // Each listed path begins with a slash and an origin has none at its end, so joining them is
    // enough.
    request.url = server->origin + std::string(path);
    request.caBundle = server->caBundle;
    request.body = body;
    request.maxBodyBytes = kMaxResponseBytes;
    // Null for the form that cannot be cancelled. The pointer refers to the caller's flag, which
    // must outlive the call.
    request.cancel = cancel;
    request.headers = {"Accept: application/json", "Cache-Control: no-store"};
    if (!body.empty()) request.headers.emplace_back("Content-Type: application/json; charset=utf-8");
    if (!token.empty()) request.headers.push_back("Authorization: Bearer " + std::string(token));

    platform::https::Answer answer = platform::https::Perform(request);
    // An HTTP error such as 404 is still an answer and keeps its status and body; only a call
    // without an answer is flattened to 0.
    if (answer.outcome != platform::https::Outcome::Answered) return {};
    return Response{static_cast<std::int32_t>(answer.status), std::move(answer.body)};
}

}  // namespace

Response Request(std::string_view path, std::string_view body, std::string_view token) {
    return RequestImpl(path, body, token, nullptr);
}

Response RequestCancellable(std::string_view path, std::string_view body, std::string_view token,
                            const std::atomic<bool>& cancel) {
    return RequestImpl(path, body, token, &cancel);
}

}  // namespace vorlyn::account
