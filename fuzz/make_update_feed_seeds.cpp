// Writes update feeds and update-server files as a publisher and an operator write them into the folder named
// on the command line: the seed corpus of update_feed_fuzz. A full offer, one with the plain key pair, one
// with a bad package URL, and server files with and without a port.

#include <string>
#include <utility>
#include <vector>

#include "fuzz/seed_folder.h"

int main(int argc, char** argv) {
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        const std::string signature(128, 'a');
        const std::string sha = "5f1d0c2e9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d";
        const std::vector<std::pair<std::string, std::string>> files = {
            {"full_offer",
             R"({"build_number_linux":559,"version_linux":"2.51.0",)"
             R"("download_url_linux":"https://updates.example.com/vorlyn-remote-2.51.0.tar.gz",)"
             R"("package_sha256_linux":")" + sha + R"(","package_size_linux":1048576,)"
             R"("release_notes_linux":"Faster file transfer.","signature_v2_linux":")" + signature + R"("})"},
            {"plain_pair",
             R"({"build_number":560,"version":"2.52","download_url_linux":"HTTPS://198.51.100.7:8443/v.TAR.GZ",)"
             R"("package_sha256_linux":")" + sha + R"(","package_size_linux":536870912,"signature_v2_linux":")" +
                 signature + R"("})"},
            {"zip_url", R"({"build_number_linux":561,"version_linux":"3","download_url_linux":"https://u.example/v.zip"})"},
            {"server_file", "# the company's update server\norigin = https://updates.example.com\n"},
            {"server_file_port", "origin=https://[2001:db8::1]:8443\r\nca_bundle=/etc/VorlYn-Remote/update-ca.pem\n"},
        };
        bool ok = true;
        for (const auto& [name, text] : files) ok &= seeds.Write(name, text);
        return ok;
    });
}
