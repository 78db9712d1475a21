// Writes "peer_info" lines, made by the rendezvous server's line writer, into the folder named on the
// command line: the seed corpus of peer_candidates_fuzz. No candidates, IPv4 and IPv6 ones of each kind,
// and the most one introduction is read for.

#include <string>
#include <vector>

#include "fuzz/seed_folder.h"
#include "tools/rendezvous/signaling_messages.h"

int main(int argc, char** argv) {
    using namespace vorlyn::rendezvous;
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        const std::vector<std::vector<Candidate>> lists = {
            {},
            {{{"203.0.113.7", 40000}, kCandidateObserved}, {{"192.168.1.20", 9876}, kCandidateAnnounced}},
            {{{"10.0.0.2", 1}, kCandidateAnnounced}, {{"127.0.0.1", 65535}, kCandidateObserved}},
            {{{"2001:db8::7", 443}, kCandidateObserved}, {{"fe80::1", 9876}, kCandidateAnnounced},
             {{"::1", 2}, kCandidateAnnounced}},
            std::vector<Candidate>(17, {{"198.51.100.1", 5000}, kCandidateObserved}),
        };
        bool ok = true;
        for (std::size_t i = 0; i < lists.size(); ++i) {
            const auto line = PeerInfoLine(
                {.sessionId = "s-1", .sessionToken = "tok.1", .peerId = "987654321", .role = kRoleHost,
                 .candidates = lists[i]});
            ok &= line.has_value() && seeds.Write("peer_info_" + std::to_string(i), *line);
        }
        return ok;
    });
}
