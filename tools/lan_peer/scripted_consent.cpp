/*
 * Parses scripted answers and installs a presenter that plays them back. Each prompt passes
 * through ReportingPresenter, which reports it, hands it to the scripted presenter and wraps the
 * answer callback to report the result too.
 */
#include "tools/lan_peer/scripted_consent.h"

#include <charconv>
#include <memory>
#include <string>
#include <utility>

#include "app/prompt/consent_prompt.h"
#include "app/prompt/testing/scripted_consent_presenter.h"
#include "tools/lan_peer/peer_process.h"

namespace vorlyn::lanpeer {

namespace {

using macprompt::ScriptedConsentPresenter;

// Reports every prompt and its answer around the scripted presenter.
class ReportingPresenter final : public macprompt::ConsentPresenter {
public:
    explicit ReportingPresenter(std::vector<ScriptedConsentPresenter::Step> script)
        : script_(std::make_shared<ScriptedConsentPresenter>(std::move(script))) {}

    void Show(const macprompt::ConsentSpec& spec, Answer answer) override {
        Report("consent shown " + spec.title);
        // The wrapper owns the callback, since the answer may come after Show has returned. It
        // reports first, so the line is out before the caller acts on the answer.
        script_->Show(spec, [answer = std::move(answer)](int result) {
            Report("consent answered " + std::to_string(result));
            answer(result);
        });
    }
    void Dismiss(std::uint64_t token) override { script_->Dismiss(token); }

private:
    const std::shared_ptr<ScriptedConsentPresenter> script_;
};

}  // namespace

std::optional<ScriptedConsentAnswer> ParseScriptedConsentAnswer(std::string_view text) {
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    ScriptedConsentAnswer parsed;
    const std::string_view word = text.substr(0, at);
    if (word == "allow") {
        parsed.answer = macprompt::kAllowed;
    } else if (word == "deny") {
        parsed.answer = macprompt::kDeclined;
    } else {
        return std::nullopt;
    }
    const std::string_view digits = text.substr(at + 1);
    long long ms = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
    // The whole tail must be a number in range: "deny@21000" passes, while "deny@", "deny@5s",
    // "deny@-1" and "deny@120001" do not. The end check is needed because from_chars stops at the
    // first non-digit without an error.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || ms < 0 ||
        ms > kMaxScriptedConsentDelay.count()) {
        return std::nullopt;
    }
    parsed.delay = std::chrono::milliseconds(ms);
    return parsed;
}

void InstallScriptedConsent(const std::vector<ScriptedConsentAnswer>& answers) {
    std::vector<ScriptedConsentPresenter::Step> script;
    for (const ScriptedConsentAnswer& answer : answers) {
        script.push_back(ScriptedConsentPresenter::Reply(answer.answer, answer.delay));
    }
    // Prompt threads may still answer while the process exits: the presenter is never destroyed.
    static auto* const presenter =
        new std::shared_ptr<ReportingPresenter>(std::make_shared<ReportingPresenter>(std::move(script)));
    // The static above is initialised once, so a later call would install the first script again;
    // call this once per process.
    macprompt::SetConsentPresenter(*presenter);
}

}  // namespace vorlyn::lanpeer
