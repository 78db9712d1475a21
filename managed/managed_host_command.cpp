#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "foundation/wipe.h"
#include "managed/control/reply_codes.h"
#include "managed/managed_host.h"
#include "managed/managed_host_internal.h"
#include "managed/managed_host_secret.h"
#include "managed/managed_host_settings.h"

namespace vorlyn::managedhost {
namespace {

constexpr std::size_t kMaxCodeBytes = 64;
constexpr std::size_t kMaxSettingsBytes = 8192;
constexpr std::string_view kUsage =
    "{\"error\":\"usage: --managed-host status|retry, enrol|recover --code-stdin, configure --settings-stdin\"}";

void PrintLine(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool ValidForm(int argc, char** argv) {
    const std::string_view command = argc > 2 ? argv[2] : "";
    if (argc == 3) return command == "status" || command == "retry";
    if (argc != 4) return false;
    const std::string_view option = argv[3];
    if (command == "enrol" || command == "recover") return option == "--code-stdin";
    return command == "configure" && option == "--settings-stdin";
}

int Status() {
    const Lock lock;
    if (!lock.Held()) return machine::kReplyTemporaryFailure;
    const Loaded loaded = Load();
    Publish(loaded);
    PrintLine(SafeStatus());
    if (loaded.failed) return machine::kReplyIoError;
    if (loaded.blocked) return machine::kReplyNoPermission;
    if (loaded.state && loaded.state->deviceId.empty()) return machine::kReplyTemporaryFailure;
    return machine::kReplyOk;
}

bool Granted(const std::function<bool()>& probe) { return probe && probe(); }

bool Digits(std::string_view text, std::size_t count, std::string_view allowed) {
    return text.size() == count && std::ranges::all_of(text, [allowed](char c) { return allowed.find(c) != allowed.npos; });
}

// Nine decimal digits and 64 lower-case hexadecimal characters, as the report prints them.
bool WellFormed(const Identity& identity) {
    return Digits(identity.deviceId, 9, "0123456789") && Digits(identity.fingerprint, 64, "0123456789abcdef");
}

}  // namespace

int RunCommand(int argc, char** argv) {
    if (argc < 2 || std::string_view(argv[1]) != "--managed-host") return -1;
    if (::getuid() == 0) {
        PrintLine("{\"error\":\"run_as_target_logged_in_user\"}");
        return machine::kReplyConfiguration;
    }
    if (!ValidForm(argc, argv)) {
        PrintLine(kUsage);
        return machine::kReplyUsage;
    }
    const std::string_view command = argv[2];
    if (command == "status") return Status();

    const Hooks hooks = InstalledHooks();
    const auto identity = hooks.identity ? hooks.identity() : std::nullopt;
    if (!identity || !WellFormed(*identity)) {
        PrintLine("{\"error\":\"identity_unavailable\"}");
        return machine::kReplyDataError;
    }
    SetOwnIdentity(identity->deviceId, identity->fingerprint);

    std::string text;
    if (command != "retry" && !ReadSecret(text, command == "configure" ? kMaxSettingsBytes : kMaxCodeBytes)) {
        return machine::kReplyUsage;
    }
    if (command == "configure") {
        const int code = Configure(text);
        common::WipeText(text);
        char line[256];
        const int length = std::snprintf(
            line, sizeof(line),
            "{\"configuration_exit\":%d,\"remote_id\":\"%s\",\"screen_recording\":%s,\"accessibility\":%s,"
            "\"login_session_required\":true}",
            code, OwnDeviceId().c_str(), Granted(hooks.screenCapture) ? "true" : "false",
            Granted(hooks.accessibility) ? "true" : "false");
        PrintLine(std::string_view(line, static_cast<std::size_t>(std::max(length, 0))));
        return code;
    }
    // A per-user enrolment is not offered: the code goes unused.
    const int code = command == "retry" ? Retry() : machine::kReplyConfiguration;
    common::WipeText(text);
    PrintLine(SafeStatus());
    return code;
}

}  // namespace vorlyn::managedhost
