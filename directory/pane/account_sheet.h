#pragma once

// The account sheet over the Company pane: the e-mail field and "Send email code", the code field and "Sign in",
// the message line, "Sign out" and "Done", all showing the PaneModel's sheet state and sending it the clicks.
// Made on first use and kept. Main thread only; the model outlives the sheet.

#include <functional>
#include <memory>

#include "directory/pane/company_pane_model.h"
#include "platform/ui/label.h"
#include "platform/ui/push_button.h"
#include "platform/ui/secure_text_field.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"

namespace vorlyn::company {

class AccountSheet {
public:
    static constexpr double kWidth = 520;
    static constexpr double kHeight = 300;

    // `parent` gives the window the sheet attaches to (null: none yet, nothing is shown).
    AccountSheet(PaneModel& model, std::function<platform::ui::Window*()> parent);
    ~AccountSheet();
    AccountSheet(const AccountSheet&) = delete;
    AccountSheet& operator=(const AccountSheet&) = delete;

    // Opens the sheet on the parent window, unless it is open already.
    void Show();
    // Brings the fields, buttons and message line up to date and takes the sheet down once the model closed it.
    void Sync();
    void ApplyTheme();
    bool Attached() const;

    // Null until the sheet is first shown.
    platform::ui::Window* Panel() { return panel_.get(); }
    platform::ui::TextField& EmailField() { return *email_; }
    platform::ui::TextField& CodeField() { return *code_; }
    platform::ui::Label& Status() { return *status_; }
    platform::ui::PushButton& CodeButton() { return *codeButton_; }
    platform::ui::PushButton& ActivateButton() { return *activateButton_; }
    platform::ui::PushButton& SignOutButton() { return *signOutButton_; }
    platform::ui::PushButton& DoneButton() { return *doneButton_; }

private:
    class Content;
    void Build();

    PaneModel& model_;
    std::function<platform::ui::Window*()> parent_;
    platform::ui::Window* attachedTo_ = nullptr;
    std::unique_ptr<platform::ui::Window> panel_;
    std::unique_ptr<Content> content_;
    std::unique_ptr<platform::ui::TextField> email_;
    std::unique_ptr<platform::ui::SecureTextField> code_;
    std::unique_ptr<platform::ui::Label> status_;
    std::unique_ptr<platform::ui::PushButton> codeButton_, activateButton_, signOutButton_, doneButton_;
};

}  // namespace vorlyn::company
