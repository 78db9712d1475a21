// Writes real opening records, made by the records' own writers, into the folder named on the command
// line: the seed corpus of opening_records_fuzz (see there for the first byte). Each fixed record alone,
// and viewer openings as the host reads them, followed by a session-stream tag.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/byte_writer.h"
#include "fuzz/seed_folder.h"
#include "net/opening_records.h"

namespace {

using namespace vorlyn;
using Bytes = std::vector<std::uint8_t>;

template <typename Record>
Bytes Fixed(const Record& record) {
    const auto bytes = record.Encode();
    Bytes seed{0};
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    return seed;
}

void Append(Bytes& out, const auto& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

Bytes SessionTag() {
    Bytes tag(4);
    SpanWriter(tag).U32(TagValue("KEYB"));
    return tag;
}

bool WriteSeeds(fuzz::SeedFolder& seeds) {
    bool ok = seeds.Write("hello", Fixed(AuthHello{.authRequired = 1, .capabilities = kCapabilitiesLoginWindow,
                                                   .platform = kPlatformMac, .approvalAvailable = 1,
                                                   .build = kHostBuild})) &&
              seeds.Write("host_check", Fixed(HostCheckRecord{123456789})) &&
              seeds.Write("identity_header", Fixed(IdentityHeader{5, 7, kPurposeCall | kPurposeVideo})) &&
              seeds.Write("password_header", Fixed(AuthPasswordHeader{12})) &&
              seeds.Write("verdict", Fixed(AuthVerdict{.accepted = 1, .viewOnly = 1, .flags = kVerdictCallAccepted}));

    // Openings: the first byte asks for 1 + bits 2-3 records, bit 1 drains a late password.
    Bytes full{1 | (2 << 2)};
    Append(full, HostCheckRecord{123456789}.Encode());
    Append(full, EncodeIdentityRecord("Ada Example", "Example Ltd", 0));
    Append(full, EncodePasswordRecord("correct horse"));
    Append(full, SessionTag());
    Bytes call{1 | (1 << 2)};
    Append(call, EncodeIdentityRecord("Grace \xC3\xA9xample", "", kPurposeCall | kPurposeVideo));
    Append(call, EncodePasswordRecord(""));
    Append(call, SessionTag());
    Bytes latePassword{1 | 2};
    Append(latePassword, EncodeIdentityRecord("Ada", "Org", kPurposeMeeting));
    Append(latePassword, EncodePasswordRecord("typed too late"));
    Append(latePassword, SessionTag());
    Bytes longTexts{1};
    Append(longTexts, EncodeIdentityRecord(std::string(300, 'n'), std::string(300, 'o'), kPurposeCallRemote));
    Append(longTexts, SessionTag());
    return ok && seeds.Write("opening_full", full) && seeds.Write("opening_call", call) &&
           seeds.Write("opening_late_password", latePassword) && seeds.Write("opening_long_texts", longTexts);
}

}  // namespace

int main(int argc, char** argv) { return fuzz::RunSeedWriter(argc, argv, WriteSeeds); }
