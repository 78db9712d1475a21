#pragma once

// The password prompt's panel: a wrapped explanation, one secure field, an OK button titled by the
// caller and "Cancel".

#include <memory>
#include <optional>
#include <string>

#include "app/prompt/password_prompt.h"
#include "platform/ui/view.h"

namespace vorlyn::platform::ui {
class SecureTextField;
}

namespace vorlyn::macprompt {

class PromptSession;

inline constexpr double kPasswordPanelWidth = 470;
inline constexpr double kPasswordPanelHeight = 176;

// The explanation over the panel's background.
class PasswordView : public platform::ui::View {
public:
    explicit PasswordView(std::string label) : label_(std::move(label)) {}
    void Draw(platform::ui::ViewRect dirty) override;

private:
    std::string label_;
};

// What OK took from the field; wiped when it goes.
struct TypedPassword {
    std::optional<std::string> text;
    ~TypedPassword();
};

struct PasswordPanel {
    std::shared_ptr<PromptSession> session;
    std::shared_ptr<TypedPassword> typed;  // set by OK before the session finishes with 1
    platform::ui::SecureTextField* field = nullptr;  // owned by the session
};

// Builds the panel (not shown yet) and adds its session to the open prompts. OK (Return) takes the
// field's text and finishes with 1; "Cancel" (Escape) finishes with 0; either empties the field,
// which overwrites its storage. Main thread.
PasswordPanel BuildPasswordPanel(const PasswordSpec& spec);

}  // namespace vorlyn::macprompt
