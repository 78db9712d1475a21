// Writes real secure-channel traffic into the folder named on the command line: the seed corpus of
// secure_channel_fuzz (see there for the first byte). The messages come from a real handshake between
// two sessions, the records are sealed by them, and the steps carry opening records as their plaintext.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/byte_writer.h"
#include "fuzz/channel_harness.h"
#include "fuzz/seed_folder.h"
#include "net/noise_session.h"
#include "net/opening_records.h"

namespace {

using namespace vorlyn;
using Bytes = std::vector<std::uint8_t>;

void AppendSealed(Bytes& out, crypto::NoiseSession& session, const Bytes& plaintext) {
    Bytes sealed;
    if (session.Encrypt(plaintext, sealed)) fuzz::AppendFrame(out, sealed);
}

void AppendStep(Bytes& out, std::uint8_t op, const Bytes& body) {
    std::array<std::uint8_t, 3> head{};
    SpanWriter(head).U8(op).U16(static_cast<std::uint16_t>(body.size()));
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), body.begin(), body.end());
}

Bytes Opening() {
    Bytes opening = EncodeIdentityRecord("Ada Example", "Example Ltd", kPurposeMeeting);
    const Bytes password = EncodePasswordRecord("correct horse");
    opening.insert(opening.end(), password.begin(), password.end());
    return opening;
}

bool WriteSeeds(fuzz::SeedFolder& seeds) {
    crypto::NoiseSession dialler;
    crypto::NoiseSession responder;
    fuzz::RecordedHandshake handshake;
    if (!fuzz::RecordHandshake(dialler, responder, handshake)) return false;
    const auto hello = AuthHello{.authRequired = 1, .capabilities = kCapabilitiesAll, .platform = kPlatformMac,
                                 .build = kHostBuild}.Encode();

    // What a dialler sends a responder, and what a responder sends a dialler.
    Bytes fromDialler{0};
    fuzz::AppendFrame(fromDialler, handshake.first);
    fuzz::AppendFrame(fromDialler, handshake.third);
    AppendSealed(fromDialler, dialler, Opening());
    Bytes fromResponder{2};
    fuzz::AppendFrame(fromResponder, handshake.second);
    AppendSealed(fromResponder, responder, Bytes(hello.begin(), hello.end()));

    // Steps after the handshake: sound records, a raw run and a damaged record.
    const Bytes opening = Opening();
    const Bytes large(40000, 0x41);
    Bytes sound{1};
    AppendStep(sound, 0, opening);
    AppendStep(sound, 0, Bytes(hello.begin(), hello.end()));
    AppendStep(sound, 0, {});
    Bytes split{3};
    AppendStep(split, 0, Bytes(opening.begin(), opening.begin() + 5));
    AppendStep(split, 0, Bytes(opening.begin() + 5, opening.end()));
    AppendStep(split, 0, Bytes(32768, 0x42));
    Bytes broken{5};
    AppendStep(broken, 0, opening);
    AppendStep(broken, 1, {0, 0, 0, 0});
    AppendStep(broken, 2, opening);
    Bytes oversized{7};
    AppendStep(oversized, 0, large);
    return seeds.Write("handshake_from_dialler", fromDialler) &&
           seeds.Write("handshake_from_responder", fromResponder) && seeds.Write("steps_sound", sound) &&
           seeds.Write("steps_split", split) && seeds.Write("steps_broken", broken) &&
           seeds.Write("steps_oversized", oversized);
}

}  // namespace

int main(int argc, char** argv) {
    fuzz::QuietProcess();
    return fuzz::RunSeedWriter(argc, argv, WriteSeeds);
}
