/*
 * Turns the JSON text of a status reply into the window's facts. The small lookups give a default
 * for an absent member, while a member of another kind throws. Fill runs them in order and writes
 * straight into the caller's facts, so a failure halfway leaves the earlier ones already
 * overwritten. ReadStatus catches that failure and puts the deciding facts back to an unavailable,
 * blocked service before it returns false.
 */
#include "setup/window/status_reader.h"

#include <stdexcept>
#include <variant>

#include "foundation/json.h"

namespace vorlyn::setupwindow {
namespace {

const json::Json* Member(const json::Object& object, const char* name) {
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &found->second;
}

// Missing: false; present and not a boolean: a failure.
bool Flag(const json::Object& object, const char* name) {
    const json::Json* value = Member(object, name);
    return value != nullptr && std::get<bool>(*value);
}

std::string Text(const json::Object& object, const char* name) {
    const json::Json* value = Member(object, name);
    return value == nullptr ? std::string() : std::get<std::string>(*value);
}

void Fill(const json::Object& status, Facts& facts, bool& termsAccepted) {
    // Both must be true, so a service that is installed but not running counts as unavailable.
    facts.serviceAvailable = Flag(status, "installed") && Flag(status, "service_running");
    facts.backgroundEnabled = Flag(status, "background_enabled");
    facts.keepAwakeEnabled = Flag(status, "keep_awake_enabled");
    facts.menuBarOnlyEnabled = Text(status, "ui_mode") == "background";
    facts.configured = Flag(status, "configured");
    facts.unattendedConfigured = Flag(status, "unattended_configured");
    // Presence decides here, not value: a company_registration_enabled that is there and false
    // gives false, even when backend_contract_confirmed is true.
    facts.registrationEnabled = Member(status, "company_registration_enabled") != nullptr
                                    ? Flag(status, "company_registration_enabled")
                                    : Flag(status, "backend_contract_confirmed");
    facts.hostRunning = Flag(status, "host_running");
    facts.accessBlocked = Flag(status, "access_blocked");
    facts.signallingRegistered = Flag(status, "signalling_registered");
    facts.remoteId = Text(status, "remote_id");
    facts.companyMapping.clear();
    facts.registration = "not_enrolled";
    if (const json::Json* enrollment = Member(status, "enrollment")) {
        const json::Object& object = std::get<json::Object>(*enrollment);
        const json::Json* state = Member(object, "state");
        // The next line dereferences the pointer, so this relies on Invalid not returning.
        if (state == nullptr) json::Invalid();
        facts.registration = std::get<std::string>(*state);
        const json::Json* company = Member(object, "companyId");
        const json::Json* customer = Member(object, "customerId");
        // Ids "A1" and "B2" give "Company: A1", a line break and "Customer: B2". With one of them
        // absent the mapping stays empty, as cleared above.
        if (company != nullptr && customer != nullptr) {
            facts.companyMapping =
                "Company: " + std::get<std::string>(*company) + "\nCustomer: " + std::get<std::string>(*customer);
        }
    }
    termsAccepted = Flag(status, "terms_accepted");
}

}  // namespace

bool ReadStatus(std::string_view body, Facts& facts, bool& termsAccepted) {
    termsAccepted = false;
    try {
        json::Reader reader;
        reader.data = body.data();
        reader.size = body.size();
        const json::Json value = reader.Read();
        Fill(std::get<json::Object>(value), facts, termsAccepted);
        return true;
    } catch (const std::bad_variant_access&) {
    } catch (const std::runtime_error&) {
    }
    // Fill may have stored true in some of these before it threw.
    facts.serviceAvailable = false;
    facts.configured = false;
    facts.hostRunning = false;
    facts.registrationEnabled = false;
    facts.accessBlocked = true;
    termsAccepted = false;
    return false;
}

}  // namespace vorlyn::setupwindow
