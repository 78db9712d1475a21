#pragma once

// "Reset Account Password...": asks the account server to e-mail recovery instructions when an address is known,
// and in every case opens the server's reset page in the browser and says what was done. The address is never
// logged. Main thread, except the request, which runs on a thread of its own.

#include <functional>
#include <string>
#include <string_view>

namespace vorlyn::app {

inline constexpr std::string_view kForgotPasswordPagePath = "/auth/forgot-password";
inline constexpr std::string_view kForgotPasswordApiPath = "/api/auth/forgot-password";

struct PasswordResetHooks {
    // The account server's origin ("https://host[:port]"): the configured one, else the product's account service.
    std::function<std::string()> origin;
    // Sends the JSON body to the API path off the main thread (SendPasswordResetRequest on a thread of its own).
    std::function<void(std::string body)> send;
    std::function<bool(std::string_view url)> openWebAddress;
    std::function<void(std::string_view text)> setStatusLine;
    // An application-modal alert with one "OK" button.
    std::function<void(std::string_view message, std::string_view text)> alert;
};

// The action with an address (blank or empty: none).
void ResetAccountPassword(const PasswordResetHooks& hooks, std::string_view address);

// One blocking request with the body; logs only whether and how the server answered. Not on the main thread.
void SendPasswordResetRequest(const std::string& body);

// The hooks of the running application: the configured account server, a detached thread per request, the
// desktop's opener and a modal alert.
PasswordResetHooks ApplicationPasswordResetHooks(std::function<void(std::string_view)> setStatusLine);

}  // namespace vorlyn::app
