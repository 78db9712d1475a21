/*
 * Wraps two controller commands with the handling of a marker file. With no stored credentials and
 * the marker present, Configure first looks at the identity choice in its input and may answer
 * without reaching the controller. Otherwise the controller decides, and the marker is removed
 * only after its reply shows that it is no longer needed.
 */
#include "service/migration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <optional>

#include "foundation/json.h"
#include "managed/control/reply_codes.h"
#include "managed/control/wipe.h"
#include "platform/paths.h"

namespace vorlyn::service {
namespace {

enum class IdentityChoice { StartsAnew, MigrationRequired, Invalid };

// lstat does not follow links, so a dangling link counts as present; a path that cannot be
// examined counts as absent.
bool MarkerPresent() {
    struct stat info {};
    return ::lstat(MigrationMarkerPath().c_str(), &info) == 0;
}

void RemoveMarker() { ::unlink(MigrationMarkerPath().c_str()); }

// Whether the settings say "identityMode":"new". They may hold secrets: the parsed copy is wiped.
IdentityChoice ReadIdentityChoice(std::string_view input) {
    // Declared outside the try block so that the wipe below is reached on every path, including a
    // parse that throws.
    json::Json settings;
    IdentityChoice choice = IdentityChoice::Invalid;
    try {
        json::Reader reader{.data = input.data(), .size = input.size()};
        settings = reader.Read();
        if (const auto* members = std::get_if<json::Object>(&settings)) {
            const auto mode = members->find("identityMode");
            if (mode == members->end()) {
                choice = IdentityChoice::MigrationRequired;
            } else if (const auto* text = std::get_if<std::string>(&mode->second)) {
                // Any other text asks for migration, as a missing member does, while a value that
                // is not text, such as {"identityMode":1}, stays Invalid.
                choice = *text == "new" ? IdentityChoice::StartsAnew : IdentityChoice::MigrationRequired;
            }
        }
    } catch (const std::exception&) {
        choice = IdentityChoice::Invalid;
    }
    machine::WipeJson(settings);
    return choice;
}

}  // namespace

std::filesystem::path MigrationMarkerPath() {
    return platform::MachineFolderPath(platform::MachineFolder::AppSupport) / "migration-required";
}

machine::Reply Configure(ServiceState& state, std::string_view input) {
    if (!state.controller.Credentials() && MarkerPresent()) {
        switch (ReadIdentityChoice(input)) {
            case IdentityChoice::StartsAnew:
                break;
            case IdentityChoice::MigrationRequired:
                return machine::Reply(machine::kReplyConfiguration,
                                      R"({"error":"existing_user_identity_migration_required"})");
            case IdentityChoice::Invalid:
                return machine::Reply(machine::kReplyUsage, machine::kInvalidRequestBody);
        }
    }
    machine::Reply reply = state.controller.Execute("configure", input);
    if (reply.code == machine::kReplyOk || reply.code == machine::kReplyConfiguration) {
        // A configuration code can come back with or without a stored record, so the credentials
        // are read again. Without them the marker stays and no worker is started.
        if (const std::optional<machine::Record> record = state.controller.Credentials()) {
            RemoveMarker();
            if (record->background && state.startUserWorker) state.startUserWorker();
        }
    }
    return reply;
}

machine::Reply Migrate(ServiceState& state, std::string_view input) {
    machine::Reply reply = state.controller.Execute("migrate", input);
    if (reply.code == machine::kReplyOk) RemoveMarker();
    return reply;
}

}  // namespace vorlyn::service
