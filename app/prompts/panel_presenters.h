#pragma once

// The real presenters of the consent and password prompts: the panels of this folder on the user
// interface's main thread.

#include <memory>

#include "app/prompt/consent_prompt.h"
#include "app/prompt/password_prompt.h"

namespace vorlyn::macprompt {

// Show on the main thread runs the panel modally and returns once it is answered. From any other
// thread the panel is built on the main thread (waiting for that at most the caller's give-up time)
// and shown through the main queue; Show returns at once, and the panel answers through the block
// (a panel still open when the caller gives up is closed with 0 then). A panel dismissed before it
// could show never shows and answers 0.
class PanelConsentPresenter : public ConsentPresenter {
public:
    void Show(const ConsentSpec& spec, Answer answer) override;
    void Dismiss(std::uint64_t token) override;
    void DismissAll() override;
};

class PanelPasswordPresenter : public PasswordPresenter {
public:
    void Show(const PasswordSpec& spec, Answer answer) override;
    void Dismiss(std::uint64_t token) override;
    void DismissAll() override;
};

}  // namespace vorlyn::macprompt
