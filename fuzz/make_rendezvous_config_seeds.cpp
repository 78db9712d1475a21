// Writes rendezvous files as operators write them into the folder named on the command line: the seed
// corpus of rendezvous_config_fuzz. The host alone, every key with comments, blanks and CRLF line ends,
// and a few the reader refuses.

#include <string>
#include <utility>
#include <vector>

#include "fuzz/seed_folder.h"

int main(int argc, char** argv) {
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        const std::vector<std::pair<std::string, std::string>> files = {
            {"host_only", "host=198.51.100.7\n"},
            {"every_key",
             "# the company's rendezvous server\n"
             "host = 198.51.100.7\n"
             "signaling_port = 9878\n"
             "probe_port = 9879\n"
             "relay_port = 9880\n"},
            {"crlf_tabs", "\thost=10.0.0.1\r\nrelay_port=443\r\n"},
            {"host_name", "host=rendezvous.example.com\n"},
            {"bad_port", "host=198.51.100.7\nprobe_port=65536\n"},
        };
        bool ok = true;
        for (const auto& [name, text] : files) ok &= seeds.Write(name, text);
        return ok;
    });
}
