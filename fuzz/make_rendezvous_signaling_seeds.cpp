// Writes what clients send the rendezvous server, each line without its line feed, into the folder named
// on the command line: the seed corpus of rendezvous_signaling_fuzz. The client's own line writers make
// them; "connect_request" is written the way the client's dial writes it.

#include <string>
#include <string_view>

#include "fuzz/seed_folder.h"
#include "net/connect/signaling_lines.h"

namespace {

std::string_view WithoutLineFeed(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vorlyn;
    return fuzz::RunSeedWriter(argc, argv, [](fuzz::SeedFolder& seeds) {
        return seeds.Write("register", WithoutLineFeed(RegisterLine("123456789", "192.168.1.20", 9876))) &&
               seeds.Write("register_v6", WithoutLineFeed(RegisterLine("123456789", "fd00::20", 1))) &&
               seeds.Write("heartbeat", WithoutLineFeed(kHeartbeatLine)) &&
               seeds.Write("probe", UdpProbeDatagram("123456789", "0f1e2d3c4b5a6978")) &&
               seeds.Write("connect_request", R"({"type":"connect_request","target_id":"987654321"})");
    });
}
