#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorlyn::platform::ui {

class Window;

enum class AlertStyle { Warning, Informational, Critical };

// An alert's answer is this plus the index of the button pressed.
inline constexpr int kAlertFirstButtonReturn = 1000;

struct AlertSpec {
    std::string message;
    std::string informativeText;
    // Left to right as read. A button titled "Cancel" answers Escape. No buttons: one "OK".
    std::vector<std::string> buttons;
    AlertStyle style = AlertStyle::Warning;
    // The index of the button Return presses; the first when it names none.
    std::size_t defaultButton = 0;
};

// Application-modal on the main thread; returns the answer.
int RunAlert(const AlertSpec& spec);
// As a sheet on the window; `onEnd` gets the answer on the main thread.
void BeginAlertSheet(const AlertSpec& spec, Window& window, std::function<void(int)> onEnd);

// Answers alerts instead of the user (for tests): returns the index of the button to press, or nullopt to
// show the alert. An empty function removes the responder.
using AlertResponder = std::function<std::optional<int>(const AlertSpec&)>;
void SetAlertResponder(AlertResponder responder);

}  // namespace vorlyn::platform::ui
