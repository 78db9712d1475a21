/*
 * Performs one HTTPS request with libcurl and blocks until it has an outcome. Perform prepares an
 * easy handle through Configure but drives it through a multi handle, which lets it look at the
 * cancel flag and its own deadline between steps. OnHeader and OnBody run inside
 * curl_multi_perform on the calling thread and share a Collector, where they note why they stopped
 * a transfer. Perform reads those notes before curl's own result, because curl reports both kinds
 * of stop merely as a write error.
 */
#include "platform/https/https_request.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/write_all.h"

namespace vorlyn::platform::https {

namespace {

// These deleters let unique_ptr release the curl objects on each early return of Perform.
struct EasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MultiFree {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// What the callbacks collect; read by the calling thread only after the transfer left the multi handle.
struct Collector {
    std::size_t maxBodyBytes = 0;
    // The descriptor stays the caller's; it is written to here but not closed.
    int bodyFile = -1;
    // Never exceeds maxBodyBytes, so the subtraction in OnBody cannot wrap around.
    std::size_t received = 0;
    std::string body;
    bool tooLarge = false;
    bool notWritten = false;
};

// Global initialisation must not run twice at once, so threads that call Perform together wait
// here for the first one to finish it.
void InitialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               // tolower is undefined for negative values, which a plain char can hold for bytes
               // from 0x80 up.
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// Refuses an answer whose announced length is above the bound before any of its body arrives.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    // curl passes one header line per call, without a terminating zero. Returning anything but the
    // full length makes it abort the transfer.
    auto* collector = static_cast<Collector*>(user);
    const std::size_t length = size * count;
    std::string_view line(data, length);
    constexpr std::string_view kLength = "content-length:";
    if (!StartsWithNoCase(line, kLength)) return length;
    line.remove_prefix(kLength.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::size_t announced = 0;
    // Parsing stops at the first non-digit, so the line's closing CR LF does not matter. With a
    // bound of 1000, "Content-Length: 2048" is refused here. A value without digits is let
    // through, and OnBody still enforces the bound on what arrives.
    const std::errc error = std::from_chars(line.data(), line.data() + line.size(), announced).ec;
    // A length too large for size_t is above every bound too.
    if (error == std::errc::result_out_of_range || (error == std::errc() && announced > collector->maxBodyBytes)) {
        collector->tooLarge = true;
        return 0;  // aborts the transfer
    }
    return length;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* collector = static_cast<Collector*>(user);
    const std::size_t length = size * count;
    // Compares with the room left instead of adding, which could overflow. With a bound of 1000
    // and 900 received, a block of 100 bytes is taken and one of 101 is refused. This also covers
    // answers that announce no length.
    if (length > collector->maxBodyBytes - collector->received) {
        collector->tooLarge = true;
        return 0;  // aborts the transfer
    }
    collector->received += length;
    // A body file is filled as blocks arrive, so it may already hold the start of an answer that
    // later fails.
    if (collector->bodyFile < 0) {
        collector->body.append(data, length);
    } else if (!platform::WriteAll(collector->bodyFile, std::string_view(data, length))) {
        collector->notWritten = true;
        return 0;
    }
    return length;
}

// Each option is attempted and a single failure makes the result false. curl keeps plain pointers
// to the header list, the collector and the request's body, so all three must outlive the
// transfer.
bool Configure(CURL* easy, const Request& request, curl_slist* headers, Collector& collector) {
    bool ok = curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    if (!request.caBundle.empty()) {
        ok &= curl_easy_setopt(easy, CURLOPT_CAINFO, request.caBundle.c_str()) == CURLE_OK;
    }
    // Without this, curl may use signals for its time-outs, which does not suit a process with
    // several threads.
    ok &= curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connectTimeout.count())) ==
          CURLE_OK;
    // No byte for connectTimeout after connecting (waiting for the first byte or a stalled body) ends it too.
    ok &= curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.connectTimeout.count())) ==
          CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(request.totalTimeout.count())) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
    if (request.body.empty()) {
        ok &= curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    } else {
        // The explicit size is needed because the body is a view that may hold zero bytes and need
        // not end in one. Setting the fields is also what turns the request into a POST.
        ok &= curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())) ==
              CURLE_OK;
        ok &= curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK;
    }
    ok &= curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_HEADERDATA, &collector) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_WRITEDATA, &collector) == CURLE_OK;
    return ok;
}

}  // namespace

Answer Perform(const Request& request) {
    Answer answer;
    // Tested before curl is touched, so another scheme causes no traffic; the protocol options in
    // Configure hold curl itself to the same rule.
    if (!StartsWithNoCase(request.url, "https://")) {
        answer.outcome = Outcome::Refused;
        return answer;
    }
    InitialiseOnce();

    // No "Expect: 100-continue" round trip before a body.
    const std::unique_ptr<curl_slist, SlistFree> headers(curl_slist_append(nullptr, "Expect:"));
    for (const std::string& line : request.headers) {
        // Appending to a list that is not empty returns the same head, so the owning pointer stays
        // valid and the result is only tested for null.
        if (!headers || curl_slist_append(headers.get(), line.c_str()) == nullptr) {
            answer.outcome = Outcome::Refused;
            return answer;
        }
    }

    // Declared before the handles, as the header list is, so that both are destroyed after the
    // handles that point to them.
    Collector collector;
    collector.maxBodyBytes = request.maxBodyBytes;
    collector.bodyFile = request.bodyFile;
    const std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    const std::unique_ptr<CURLM, MultiFree> multi(curl_multi_init());
    if (!easy || !multi || !headers || !Configure(easy.get(), request, headers.get(), collector) ||
        curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) {
        answer.outcome = Outcome::Refused;
        return answer;
    }

    // The wait: steps of at most kWaitStep until the total time-out and a grace, the cancel flag read before each.
    const auto deadline = std::chrono::steady_clock::now() + request.totalTimeout + kWaitGrace;
    // Stays empty when the loop ends through cancelling, a multi handle error or the deadline;
    // each of those has already set the outcome.
    std::optional<CURLcode> result;
    while (true) {
        if (request.cancel != nullptr && request.cancel->load()) {
            answer.outcome = Outcome::Cancelled;
            break;
        }
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            answer.outcome = Outcome::Failed;
            break;
        }
        int queued = 0;
        // The multi handle holds a single transfer, so the first finished message is the one
        // waited for. Its result is copied because the message does not outlive the handle's
        // removal.
        if (const CURLMsg* message = curl_multi_info_read(multi.get(), &queued);
            message != nullptr && message->msg == CURLMSG_DONE) {
            result = message->data.result;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        // A backstop behind curl's own total time-out: with the default 20 seconds it acts after
        // 22, so curl normally reports first.
        if (now >= deadline) {
            answer.outcome = Outcome::TimedOut;
            break;
        }
        // Rounding up matters at the end: 0.4 ms left becomes a wait of 1 ms, where rounding down
        // to 0 would make the loop spin.
        const auto wait = std::min<std::chrono::milliseconds>(
            kWaitStep, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
        // Returns early when the connection has activity, so kWaitStep bounds the delay in
        // noticing a cancel, not the speed of the transfer.
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    curl_multi_remove_handle(multi.get(), easy.get());
    if (!result) return answer;

    // The collector's flags go first; otherwise an answer above the bound would be reported as a
    // plain failure.
    if (collector.tooLarge) {
        answer.outcome = Outcome::TooLarge;
    } else if (collector.notWritten) {
        answer.outcome = Outcome::Failed;
    } else if (*result == CURLE_OPERATION_TIMEDOUT) {
        answer.outcome = Outcome::TimedOut;
    } else if (*result != CURLE_OK) {
        answer.outcome = Outcome::Failed;
    } else {
        answer.outcome = Outcome::Answered;
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &answer.status);
        // Empty when the body went to a file. The other outcomes leave the body empty too, so a
        // partial one is not handed out.
        answer.body = std::move(collector.body);
    }
    return answer;
}

}  // namespace vorlyn::platform::https
