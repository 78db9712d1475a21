#pragma once

// For tests only: lets the person at a host installation answer its consent prompts from a script given on the
// command line ("--test-consent deny@21000"), and reports each prompt as it is shown and answered, so a test can
// follow a prompt that stays open for a while.

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

namespace vorlyn::lanpeer {

inline constexpr std::size_t kMaxScriptedConsentAnswers = 8;
inline constexpr std::chrono::milliseconds kMaxScriptedConsentDelay{120000};

struct ScriptedConsentAnswer {
    int answer = 0;  // a macprompt answer: allowed or declined
    std::chrono::milliseconds delay{0};
};

// "allow@MS" or "deny@MS", MS from 0 to kMaxScriptedConsentDelay; none for anything else.
std::optional<ScriptedConsentAnswer> ParseScriptedConsentAnswer(std::string_view text);

// Installs a presenter that answers the prompts in the order they are shown, each after its delay; prompts beyond
// the script stay open until their own time-out, as an unattended prompt would. Reports "consent shown <title>"
// and "consent answered <answer>".
void InstallScriptedConsent(const std::vector<ScriptedConsentAnswer>& answers);

}  // namespace vorlyn::lanpeer
