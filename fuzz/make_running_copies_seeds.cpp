// Writes what the single-instance rule reads into the folder named on the command line: the seed corpus of
// running_copies_fuzz. Lock records and instance-socket lines as this build writes them, command lines of an
// ordinary and a setup-window copy, and build-number files.

#include <string>
#include <utility>
#include <vector>

#include "fuzz/seed_folder.h"
#include "setup/copy_identity.h"
#include "setup/instance_message.h"

int main(int argc, char** argv) {
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        using namespace std::string_literals;
        using namespace vorlyn::lifecycle;
        const std::vector<std::pair<std::string, std::string>> files = {
            {"lock_record", FormatLockRecord({.pid = 4242, .family = kFamilyCurrent, .build = 558,
                                              .start = 1767225600123456})},
            {"activate", FormatInstanceMessage({})},
            {"open", FormatInstanceMessage({.kind = InstanceMessage::Kind::Open, .url = "vorlyn-remote-app://open"})},
            {"cmdline_ordinary", "/opt/Vorlyn-Remote/Vorlyn-Remote\0"s},
            {"cmdline_setup", "/opt/Vorlyn-Remote/Vorlyn-Remote\0--setup-installation\0--accepted-terms\0x\0"s},
            {"build_number", "0558\n"},
        };
        bool ok = true;
        for (const auto& [name, text] : files) ok &= seeds.Write(name, text);
        return ok;
    });
}
