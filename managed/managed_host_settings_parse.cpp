#include <variant>

#include "foundation/json.h"
#include "foundation/wipe.h"
#include "managed/machine/record.h"
#include "managed/managed_host_settings.h"

namespace vorlyn::managedhost {
namespace {

constexpr std::size_t kMaxTermsBytes = 32;
constexpr std::size_t kMaxPasswordBytes = 256;
constexpr std::size_t kMinPasswordUnits = 8;

// UTF-16 code units of well-formed UTF-8: one per character, two for those beyond U+FFFF.
std::size_t Utf16Units(std::string_view text) {
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

// Throws for any broken rule.
Settings Read(const json::Json& document) {
    for (const auto& [name, value] : std::get<json::Object>(document)) {
        if (name != "acceptTermsVersion" && name != "password" && name != "startAtLogin") json::Invalid();
    }
    Settings settings;
    settings.acceptTermsVersion = json::Text(document, "acceptTermsVersion", kMaxTermsBytes, false);
    if (settings.acceptTermsVersion != machine::kTerms) json::Invalid();
    const auto& members = std::get<json::Object>(document);
    if (members.contains("startAtLogin")) settings.startAtLogin = std::get<bool>(document.At("startAtLogin"));
    // Last, so that nothing throws once the password is copied but its own check.
    if (members.contains("password")) {
        // The text helper refuses control bytes, NUL among them; the reader already checked the UTF-8.
        settings.password = json::Text(document, "password", kMaxPasswordBytes, false);
        if (Utf16Units(*settings.password) < kMinPasswordUnits) {
            common::WipeText(*settings.password);
            json::Invalid();
        }
    }
    return settings;
}

}  // namespace

std::optional<Settings> ParseSettings(std::string_view text) {
    json::Json document;
    std::optional<Settings> settings;
    try {
        json::Reader reader{text.data(), text.size()};
        document = reader.Read();
        settings = Read(document);
    } catch (...) {
        settings.reset();
    }
    json::WipeJson(document);
    return settings;
}

}  // namespace vorlyn::managedhost
