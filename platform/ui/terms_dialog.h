#pragma once

// A modal window that shows a long text to agree to, with one checkbox under it: the application's first-use
// terms. Main thread only.

#include <functional>
#include <optional>
#include <string>

namespace vorlyn::platform::ui {

struct TermsDialogSpec {
    std::string message;
    std::string informativeText;
    std::string terms;  // UTF-8, shown read-only in a scrolling view
    std::string agreeButton;
    std::string quitButton;
    std::string checkboxTitle;
    std::string checkboxTooltip;
    bool checkboxEnabled = true;
    bool checkboxChecked = true;
};

struct TermsDialogAnswer {
    bool agreed = false;
    bool checkboxChecked = false;  // as it was when the dialog closed
};

// Runs the dialog in front of the other applications; closing it any other way than the agree button answers
// as the quit button.
TermsDialogAnswer RunTermsDialog(const TermsDialogSpec& spec);

// Answers the dialog instead of the user (for tests): nullopt shows it. An empty function removes the responder.
using TermsDialogResponder = std::function<std::optional<TermsDialogAnswer>(const TermsDialogSpec&)>;
void SetTermsDialogResponder(TermsDialogResponder responder);

}  // namespace vorlyn::platform::ui
