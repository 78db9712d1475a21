/*
 * Turns a typed address into a reset page URL and a JSON request, then acts through hooks for the
 * network, browser, status line and alert. With no address, the request is skipped and the page
 * opens without a query. In the running application the send hook hands the blocking request to a
 * detached thread, so the page and alert don't wait for the server. The server's answer goes only
 * to the log, and the alert says that instructions are being requested.
 */
#include "app/password_reset.h"

#include <fmt/format.h>

#include <thread>

#include "app/dashboard/menu_bar.h"
#include "directory/account/account_api.h"
#include "directory/account/account_server.h"
#include "foundation/json_quote.h"
#include "foundation/logger.h"
#include "platform/ui/alert.h"
#include "platform/ui/url_opener.h"

namespace vorlyn::app {

namespace {

// The result is a view into the given text, which must outlive it.
std::string_view Trimmed(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\n\r\v\f";
    const std::size_t first = text.find_first_not_of(kBlanks);
    // Empty or all-blank text ends here; going on would pass npos to substr, which throws.
    if (first == std::string_view::npos) return {};
    // For "  ab \n" the first kept index is 2 and the last is 3, so the length is 3 - 2 + 1 = 2.
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Query-component encoding: unreserved characters stay, every other byte becomes %XX.
std::string PercentEncoded(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // Plain char may be signed, which would make bytes above 127 negative and spoil the hex
        // output.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            // Two padded digits per byte: "a+b" becomes "a%2Bb" and a tab "%09". A bare plus is
            // commonly read back as a space in a query.
            out += fmt::format("%{:02X}", byte);
        }
    }
    return out;
}

// The host (and port) of an origin "https://host[:port]".
std::string_view HostOf(std::string_view origin) {
    const std::size_t scheme = origin.find("://");
    // After "https" the separator is found at 5, so the host starts at 8. The view points into the
    // origin, which must stay alive.
    return scheme == std::string_view::npos ? origin : origin.substr(scheme + 3);
}

}  // namespace

void ResetAccountPassword(const PasswordResetHooks& hooks, std::string_view address) {
    const std::string_view email = Trimmed(address);
    const std::string origin = hooks.origin();
    std::string page = origin + std::string(kForgotPasswordPagePath);
    if (!email.empty()) {
        page += "?email=" + PercentEncoded(email);
        std::string body = "{\"email\":";
        // The body takes the trimmed address with JSON quoting, not the percent-encoded form,
        // which would send "@" as "%40".
        json::AppendQuoted(body, email);
        body += '}';
        hooks.send(std::move(body));
    }
    hooks.openWebAddress(page);
    hooks.setStatusLine(fmt::format("Password reset page opened in browser ({}).", HostOf(origin)));
    if (email.empty()) {
        hooks.alert("Reset Password",
                    "The VorlYn-Remote password reset page has been opened in your browser.\n\nEnter your account "
                    "email there to receive recovery instructions.");
    } else {
        hooks.alert("Reset Password",
                    fmt::format("Recovery instructions are being requested for:\n{}\n\nThe recovery page has also been "
                                "opened in your browser; if no email arrives, ask for it there.",
                                email));
    }
}

void SendPasswordResetRequest(const std::string& body) {
    const account::Response response = account::Request(kForgotPasswordApiPath, body, {});
    const auto& log = common::Logger::GetCoreLogger();
    // Status 0 stands for no answer; any other status, HTTP errors included, counts as an answer
    // and is logged as information.
    if (response.status == 0) {
        log->warn("[Auth] Password reset request error: no answer from the account server");
    } else {
        log->info("[Auth] Password reset request answered with HTTP status {}", response.status);
    }
}

PasswordResetHooks ApplicationPasswordResetHooks(std::function<void(std::string_view)> setStatusLine) {
    // Designated initializers must follow the order of the struct's fields, so reordering those
    // means reordering these.
    return {
        .origin =
            [] {
                // Looked up at each reset, so a changed server setting applies to the next one.
                auto server = account::ConfiguredAccountServer();
                return server ? server->origin : "https://" + std::string(kAccountServiceDomain);
            },
        .send = [](std::string body) { std::thread(SendPasswordResetRequest, std::move(body)).detach(); },
        .openWebAddress = platform::ui::OpenWebAddress,
        .setStatusLine = std::move(setStatusLine),
        .alert =
            [](std::string_view message, std::string_view text) {
                platform::ui::RunAlert({
                    .message = std::string(message),
                    .informativeText = std::string(text),
                    .buttons = {"OK"},
                    .style = platform::ui::AlertStyle::Informational,
                });
            },
    };
}

}  // namespace vorlyn::app
