/*
 * Builds the password panel and wires its two buttons to a session that owns the window and the
 * widgets. The typed text goes from the field into the shared TypedPassword, where the code that
 * receives the session's result picks it up.
 */
#include "app/prompts/password_panel.h"

#include <vector>

#include "app/prompts/prompt_session.h"
#include "app/prompts/prompt_window.h"
#include "app/ui/theme.h"
#include "platform/crypto/secure_memory.h"
#include "platform/ui/push_button.h"
#include "platform/ui/secure_text_field.h"

namespace vorlyn::macprompt {

namespace {

// The kit's Body role (Poppins 13) for a native control.
const platform::ui::FontSpec kBodyControlFont{"Poppins", "", 13, 400};

}  // namespace

TypedPassword::~TypedPassword() {
    // Overwrites text still held when the last owner lets go; without text there is nothing to
    // wipe.
    if (text) platform::SecureWipe(text->data(), text->size());
}

PasswordPanel BuildPasswordPanel(const PasswordSpec& spec) {
    auto window = MakePromptWindow(kPasswordPanelWidth, kPasswordPanelHeight, 0);
    window->SetTitle(spec.title);
    auto view = std::make_unique<PasswordView>(spec.text);
    window->SetContentView(*view);

    auto field = std::make_unique<platform::ui::SecureTextField>();
    field->SetFrame({24, 74, 422, 26});
    field->SetFont(kBodyControlFont);
    field->SetBordered(false);
    field->SetBackgroundColour(ui::P()[ui::kInset]);
    field->SetTextColour(ui::P()[ui::kText]);
    field->SetText(spec.initial);
    view->AddSubview(*field);

    auto ok = std::make_unique<platform::ui::PushButton>(spec.button);
    ok->SetFrame({346, 130, 100, 30});
    ok->SetKeyEquivalent("\r");
    view->AddSubview(*ok);
    auto cancel = std::make_unique<platform::ui::PushButton>("Cancel");
    cancel->SetFrame({240, 130, 100, 30});
    cancel->SetKeyEquivalent("\x1b");
    view->AddSubview(*cancel);

    PasswordPanel panel;
    panel.typed = std::make_shared<TypedPassword>();
    // The raw pointers are taken before the widgets move into the session, which then keeps them
    // valid.
    panel.field = field.get();
    platform::ui::PushButton* okButton = ok.get();
    platform::ui::PushButton* cancelButton = cancel.get();

    // The field first: it takes the keyboard focus when the panel shows.
    std::vector<std::unique_ptr<platform::ui::Widget>> views;
    views.push_back(std::move(field));
    views.push_back(std::move(ok));
    views.push_back(std::move(cancel));
    views.push_back(std::move(view));
    panel.session = std::make_shared<PromptSession>(std::move(window), std::move(views), spec.token, false);

    platform::ui::SecureTextField* secure = panel.field;
    // The session owns the buttons, so a strong reference in their actions would form a cycle that
    // keeps them all alive.
    const std::weak_ptr<PromptSession> weak = panel.session;
    okButton->SetAction([weak, secure, typed = panel.typed] {
        const auto session = weak.lock();
        // The views are released only later through the main queue, so a click could still arrive
        // after the finish; it must not store text again.
        if (!session || session->Done()) return;
        // Storing comes before Finish because Finish runs the finish block before returning, and
        // that block reads the text.
        typed->text = secure->Text();
        secure->Clear();
        session->Finish(1);
    });
    cancelButton->SetAction([weak, secure] {
        const auto session = weak.lock();
        if (!session || session->Done()) return;
        secure->Clear();
        session->Finish(0);
    });
    AddOpenPrompt(panel.session);
    return panel;
}

}  // namespace vorlyn::macprompt
