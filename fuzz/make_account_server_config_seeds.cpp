// Writes account-server files as operators write them into the folder named on the command line: the seed
// corpus of account_server_config_fuzz. The origin alone, with a port and an authority bundle, an IPv6
// origin, and a few the reader refuses.

#include <string>
#include <utility>
#include <vector>

#include "fuzz/seed_folder.h"

int main(int argc, char** argv) {
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        const std::vector<std::pair<std::string, std::string>> files = {
            {"origin_only", "origin=https://accounts.example.com\n"},
            {"every_key",
             "# the company's account server\n"
             "origin = https://accounts.example.com:8443\n"
             "ca_bundle = /etc/VorlYn-Remote/account-ca.pem\n"},
            {"ipv6_crlf", "\torigin=https://[2001:db8::1]:443\r\n"},
            {"with_path", "origin=https://accounts.example.com/api\n"},
            {"plain_http", "origin=http://198.51.100.7\n"},
        };
        bool ok = true;
        for (const auto& [name, text] : files) ok &= seeds.Write(name, text);
        return ok;
    });
}
