// Writes JSON texts into the folder named on the command line: the seed corpus of json_reader_fuzz. The
// lines both sides of the signaling protocol write, and documents with every kind of value, escapes,
// nesting and non-ASCII text.

#include <string>
#include <string_view>

#include "fuzz/seed_folder.h"
#include "net/connect/signaling_lines.h"
#include "tools/rendezvous/signaling_messages.h"

int main(int argc, char** argv) {
    using namespace vorlyn;
    return fuzz::RunSeedWriter(argc, argv, [](fuzz::SeedFolder& seeds) {
        bool ok = true;
        int index = 0;
        const auto write = [&](std::string_view text) { ok &= seeds.Write("json_" + std::to_string(index++), text); };
        write(RegisterLine("123456789", "192.168.1.20", 9876));
        write(kHeartbeatLine);
        write(UdpProbeDatagram("123456789", "0f1e2d3c"));
        write(*rendezvous::RegisterAckLine("a1b2c3d4"));
        write(rendezvous::HeartbeatAckLine());
        write(*rendezvous::ErrorLine(rendezvous::kErrorTargetOffline));
        write(*rendezvous::PeerInfoLine({.sessionId = "s-1",
                                         .sessionToken = "tok.1",
                                         .peerId = "987654321",
                                         .role = rendezvous::kRoleHost,
                                         .candidates = {{{"203.0.113.7", 40000}, rendezvous::kCandidateObserved},
                                                        {{"fe80::1", 9876}, rendezvous::kCandidateAnnounced}}}));
        write(R"({"company":{"id":"c-1","name":"Caf\u00e9 \"North\"","members":[{"id":"m:1","admin":true},)"
              R"({"id":"m.2","admin":false,"seat":null}]},"version":-42,"tags":["\ud83d\ude00","\n\t\\\/"]})");
        write(R"([[[[[[[[[[[[[[[1]]]]]]]]]]]]]]])");
        write("{\"name\":\"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80\",\"n\":9223372036854775807}");
        write(R"( { "a" : [ 1 , 2 , 3 ] , "b" : { } , "c" : [ ] , "d" : "" } )");
        return ok;
    });
}
