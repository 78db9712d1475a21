// Writes control-socket reply payloads into the folder named on the command line: the seed corpus of
// control_reply_fuzz. Replies as the service writes them for several codes, one with a member the client
// passes over, and a few it refuses.

#include <string>
#include <utility>
#include <vector>

#include "fuzz/seed_folder.h"
#include "managed/control/envelope.h"

int main(int argc, char** argv) {
    using vorlyn::machine::EncodeReply;
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        const std::vector<std::pair<std::string, std::string>> payloads = {
            {"ok", EncodeReply(0, R"({"configured":true,"terms":"2026-10-08.1"})")},
            {"usage", EncodeReply(64, "{}")},
            {"no_permission", EncodeReply(77, R"({"error":"administrator_required"})")},
            {"escaped_body", EncodeReply(78, "{\"note\":\"a\\\"b\\n\xC3\xA9\"}")},
            {"object_body", R"({"code":0,"body":{}})"},
            {"unknown_code", R"({"code":3,"body":"{}"})"},
            {"extra_member", R"({"body":"{}","code":78,"x":[]})"},
        };
        bool ok = true;
        for (const auto& [name, text] : payloads) ok &= seeds.Write(name, text);
        return ok;
    });
}
