// libFuzzer target: the opening records a viewer and a host exchange after the handshake. The first byte
// picks what the rest is:
//   bit 0 clear  one fixed record of each kind read from the front of the bytes; whatever decodes must
//                write back the same bytes.
//   bit 0 set    the plaintext a viewer sends over an established secure channel: the host reads up to
//                1 + bits 2-3 of its opening records (host check, identity with its texts, passwords),
//                stopping at the first that fails, then the tag of the first session-stream record,
//                draining a late password when bit 1 is set.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "calls/registry/call_registry.h"
#include "fuzz/channel_harness.h"
#include "net/opening_records.h"
#include "net/session_auth_steps.h"
#include "platform/crypto/secure_memory.h"

namespace vorlyn::sessionauth {

// The one piece of auth_rules.cpp the record reader needs; the rest (consent, stored passwords, the
// managed machine) stays out of this binary.
void SecretText::Wipe() {
    platform::SecureWipe(text_.data(), text_.size());
    text_.clear();
}

}  // namespace vorlyn::sessionauth

namespace {

using namespace vorlyn;
using namespace vorlyn::sessionauth;

constexpr std::size_t kMaxInput = 64 * 1024;

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

template <typename Record>
void RequireRoundTrip(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < Record::kSize) return;
    const std::span<const std::uint8_t, Record::kSize> fixed = bytes.first<Record::kSize>();
    const std::optional<Record> record = Record::Decode(fixed);
    if (!record) return;
    const typename Record::Bytes written = record->Encode();
    Require(std::ranges::equal(written, fixed));
}

void ReadFixedRecords(std::span<const std::uint8_t> bytes) {
    RequireRoundTrip<AuthHello>(bytes);
    RequireRoundTrip<HostCheckRecord>(bytes);
    RequireRoundTrip<IdentityHeader>(bytes);
    RequireRoundTrip<AuthPasswordHeader>(bytes);
    RequireRoundTrip<AuthVerdict>(bytes);
}

void ReadOpening(std::size_t records, bool drainLatePassword, std::span<const std::uint8_t> plaintext) {
    fuzz::WithEstablishedChannel(
        [&](crypto::NoiseSession& dialler) {
            std::vector<std::uint8_t> wire;
            std::vector<std::uint8_t> sealed;
            for (std::size_t at = 0; at < plaintext.size(); at += 32768) {
                if (!dialler.Encrypt(plaintext.subspan(at, std::min<std::size_t>(32768, plaintext.size() - at)),
                                     sealed)) {
                    break;
                }
                fuzz::AppendFrame(wire, sealed);
            }
            return wire;
        },
        [&](int socket, SecureChannel&) {
            Decision decision;
            SecretText password;
            RecordTime time("fuzz", std::chrono::seconds(30));
            AuthRecord record = AuthRecord::kHostCheck;
            for (std::size_t i = 0; i < records && record != AuthRecord::kFailed; ++i) {
                record = ReadAuthRecord(socket, "fuzz", decision, password, time);
                Require(password.text().size() <= kMaxPasswordBytes);
                Require(decision.name.size() <= kMaxIdentityTextBytes);
                Require(decision.organisation.size() <= kMaxIdentityTextBytes);
            }
            if (decision.directCallToken != 0) hostcall::CallRegistry::Instance().ReleaseDirectCall(decision.directCallToken);
            if (record == AuthRecord::kFailed) return;
            bool drain = drainLatePassword;
            std::uint32_t magic = 0;
            if (sessionauth::ReadSessionMagic(socket, drain, magic)) Require(magic != kTagAuth);
        });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    if ((data[0] & 1) == 0) {
        ReadFixedRecords(rest);
    } else {
        ReadOpening(1 + ((data[0] >> 2) & 3), (data[0] & 2) != 0, rest);
    }
    return 0;
}
