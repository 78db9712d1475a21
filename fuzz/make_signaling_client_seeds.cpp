// Writes what the rendezvous server sends a client, made by the server's line writers, into the folder
// named on the command line: the seed corpus of signaling_client_fuzz. Each line alone, and all of them
// as one run of lines.

#include <string>

#include "fuzz/seed_folder.h"
#include "tools/rendezvous/signaling_messages.h"

int main(int argc, char** argv) {
    using namespace vorlyn::rendezvous;
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        const std::string lines[] = {
            *RegisterAckLine("a1b2c3d4e5f60718"),
            HeartbeatAckLine(),
            *ErrorLine(kErrorIdInUse),
            *ErrorLine(kErrorTargetOffline),
            *PeerInfoLine({.sessionId = "s-1",
                           .sessionToken = "tok.1",
                           .peerId = "987654321",
                           .role = kRoleViewer,
                           .candidates = {{{"203.0.113.7", 40000}, kCandidateObserved},
                                          {{"192.168.1.20", 9876}, kCandidateAnnounced}}}),
        };
        bool ok = true;
        std::string all;
        for (std::size_t i = 0; i < std::size(lines); ++i) {
            ok &= seeds.Write("line_" + std::to_string(i), lines[i]);
            all += lines[i];
        }
        return ok && seeds.Write("all", all);
    });
}
