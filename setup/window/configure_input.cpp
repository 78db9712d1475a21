/*
 * Builds the JSON text by appending to one string, with the free-form values going through
 * AppendQuoted and the password coming last.
 */
#include "setup/window/configure_input.h"

#include "managed/control/quote.h"
#include "managed/machine/record.h"

namespace vorlyn::setupwindow {

std::string ConfigureInput(const Boxes& boxes, bool newIdentity, std::string_view password) {
    std::string input = R"({"acceptTermsVersion":)";
    machine::AppendQuoted(input, machine::kTerms);
    input += boxes.background ? R"(,"background":true)" : R"(,"background":false)";
    input += boxes.keepAwake ? R"(,"keepAwake":true)" : R"(,"keepAwake":false)";
    input += boxes.menuBarOnly ? R"(,"uiMode":"background")" : R"(,"uiMode":"visible")";
    if (newIdentity) input += R"(,"identityMode":"new")";
    if (!password.empty()) {
        input += R"(,"password":)";
        // Makes room for the quoted password and the closing brace first, so that appending them
        // does not move the string and leave a copy of the password in freed memory.
        input.reserve(input.size() + machine::QuotedSize(password) + 1);
        machine::AppendQuoted(input, password);
    }
    input += '}';
    return input;
}

}  // namespace vorlyn::setupwindow
