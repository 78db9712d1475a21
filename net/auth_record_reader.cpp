// Reading the viewer's opening records on the host: host check, identity and password.

#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <utility>

#include "calls/registry/call_registry.h"
#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"
#include "foundation/logger.h"
#include "foundation/process/local_device_id.h"
#include "net/opening_records.h"
#include "net/secure_channel.h"
#include "net/session_auth_steps.h"

namespace vorlyn::sessionauth {

namespace {

const std::shared_ptr<spdlog::logger>& RecordReaderLog() { return common::Logger::GetCoreLogger(); }

// Reads the rest of a fixed-size record whose tag has been read already, and decodes it.
template <typename Record>
std::optional<Record> ReadRest(int fd, std::uint32_t tag, SocketDeadline deadline) {
    // Decode takes the whole record, but ReadRecord has already taken the tag off the channel to
    // choose a reader, so the tag is written back at the front of the buffer. Only the remaining
    // bytes are received, behind it, which leaves the channel at the first byte after this record.
    typename Record::Bytes bytes{};
    SpanWriter(bytes).U32(tag);
    if (!ChannelRecvAll(fd, bytes.data() + kTagSize, bytes.size() - kTagSize, deadline)) return std::nullopt;
    return Record::Decode(bytes);
}

// Logs and yields kFailed in one expression, so that a caller can refuse with a single return. The
// tag here is the log prefix, not the numeric record tag that ReadRest takes.
AuthRecord Malformed(const char* tag) {
    RecordReaderLog()->warn("{}: malformed authorisation response - refusing.", tag);
    return AuthRecord::kFailed;
}

// This Mac's ID as the host check carries it; 0 when the text is not a number.
std::uint32_t OwnDeviceId() {
    const std::string& text = g_my_device_id_str;
    std::uint32_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    // Both tests are needed. For "123 456" from_chars succeeds with 123 but stops at the space,
    // short of the end of the text, so the result is 0. Empty text and a number too large for 32
    // bits are reported through the error and give 0 as well.
    return error == std::errc() && end == text.data() + text.size() ? id : 0;
}

// Answered with this Mac's ID whatever was asked, so the viewer can tell where it landed.
AuthRecord ReadHostCheck(int fd, const char* tag, Decision& decision, SocketDeadline deadline) {
    const auto request = ReadRest<HostCheckRecord>(fd, kTagHostCheck, deadline);
    if (!request) return AuthRecord::kFailed;
    const std::uint32_t own = OwnDeviceId();
    const HostCheckRecord::Bytes answer = HostCheckRecord{own}.Encode();
    if (!ChannelSendAll(fd, answer.data(), answer.size(), deadline)) return AuthRecord::kFailed;
    if (request->deviceId != own) {
        RecordReaderLog()->warn("{}: caller dialled device {} but this computer is {} - refusing.", tag,
                                request->deviceId, own);
        return AuthRecord::kFailed;
    }
    RecordReaderLog()->info("{}: caller dialled this computer's id ({}) - host check passed.", tag, own);
    // Set only on a match. ReadRecord looks at it to refuse a second host check.
    decision.hostCheckDone = true;
    return AuthRecord::kHostCheck;
}

// The string is sized first so that the bytes land straight in it. The length comes from the
// viewer and decides the allocation, so the caller must have bounded it. After a failed read the
// text may be partly filled.
bool ReadText(int fd, std::size_t length, std::string& text, SocketDeadline deadline) {
    text.assign(length, '\0');
    return ChannelRecvAll(fd, text.data(), length, deadline);
}

// Splits the purpose bits into flags and gets the token that a call or remote access from a call
// needs. A token of 0 means there is none to use; that is noted only in decision.reason, and
// ReadIdentity still reports the record as read.
void ApplyPurpose(Decision& decision, std::uint32_t purpose) {
    decision.purposeKnown = true;
    decision.meeting = (purpose & kPurposeMeeting) != 0;
    decision.call = (purpose & kPurposeCall) != 0;
    decision.video = (purpose & kPurposeVideo) != 0;
    decision.callRemote = (purpose & kPurposeCallRemote) != 0;
    auto& calls = hostcall::CallRegistry::Instance();
    if (decision.call) {
        decision.directCallToken = calls.ReserveDirectCall();
        if (decision.directCallToken == 0) decision.reason = kReasonCallBusy;
    }
    if (decision.callRemote) {
        decision.callRemoteToken = calls.CurrentDirectCallToken();
        if (decision.callRemoteToken == 0) decision.reason = kReasonCallUnavailable;
    }
}

AuthRecord ReadIdentity(int fd, const char* tag, Decision& decision, bool approved, SocketDeadline deadline) {
    // Set before the rest is read, so that even an identity that fails halfway rules out a later
    // host check.
    decision.identityReceived = true;
    const auto header = ReadRest<IdentityHeader>(fd, kTagIdentity, deadline);
    // ApplyPurpose sets purposeKnown, so a second identity is refused here and can neither change
    // the purpose nor reserve another call.
    if (!header || decision.purposeKnown) return AuthRecord::kFailed;
    if (header->nameLength > kMaxIdentityTextBytes || header->organisationLength > kMaxIdentityTextBytes) {
        RecordReaderLog()->warn("{}: identity claims {}+{} bytes - refusing.", tag, header->nameLength,
                                header->organisationLength);
        return AuthRecord::kFailed;
    }
    // The purpose is judged before the texts are read, so a refused one costs no further
    // receiving.
    if (!IsAcceptedPurpose(header->purpose)) return AuthRecord::kFailed;
    // What the person at this Mac approved was a desktop session; it may not turn into a meeting
    // guest or a call afterwards.
    if (approved && (header->purpose & kPurposeMask) != 0) return AuthRecord::kFailed;
    // Read into locals, name first and then organisation as they are sent, so that decision never
    // holds half an identity.
    std::string name;
    std::string organisation;
    if (!ReadText(fd, header->nameLength, name, deadline) ||
        !ReadText(fd, header->organisationLength, organisation, deadline)) {
        return AuthRecord::kFailed;
    }
    decision.name = std::move(name);
    decision.organisation = std::move(organisation);
    // Done last because it may reserve a call: each failure above returns while there is no
    // reservation to give back.
    ApplyPurpose(decision, header->purpose);
    return AuthRecord::kIdentity;
}

AuthRecord ReadPassword(int fd, const char* tag, SecretText& password, SocketDeadline deadline) {
    const auto header = ReadRest<AuthPasswordHeader>(fd, kTagAuth, deadline);
    if (!header) return AuthRecord::kFailed;
    if (header->length > kMaxPasswordBytes) return Malformed(tag);
    // Wiped before the resize, since assign may move to a larger buffer and release the old one
    // with an earlier password still in it.
    password.Wipe();
    password.text().assign(header->length, '\0');
    if (!ChannelRecvAll(fd, password.text().data(), header->length, deadline)) return AuthRecord::kFailed;
    return AuthRecord::kPassword;
}

AuthRecord ReadRecord(int fd, const char* tag, Decision& decision, SecretText& password, bool approved,
                      SocketDeadline deadline) {
    std::array<std::uint8_t, kTagSize> tagBytes{};
    if (!ChannelRecvAll(fd, tagBytes.data(), tagBytes.size(), deadline)) return AuthRecord::kFailed;
    const std::uint32_t recordTag = ByteReader(tagBytes).U32();
    switch (recordTag) {
        case kTagHostCheck:
            // A host check is accepted only once and only ahead of the identity.
            if (decision.hostCheckDone || decision.identityReceived) return Malformed(tag);
            return ReadHostCheck(fd, tag, decision, deadline);
        case kTagIdentity:
            return ReadIdentity(fd, tag, decision, approved, deadline);
        case kTagAuth:
            return ReadPassword(fd, tag, password, deadline);
        default:
            return Malformed(tag);
    }
}

}  // namespace

AuthRecord ReadAuthRecord(int fd, const char* tag, Decision& decision, SecretText& password, RecordTime& time,
                          bool approved) {
    // Starts as kFailed, so the result is a refusal unless ReadRecord ran and reported a record.
    // The lambda hands Spend only success or failure; the kind of record leaves through this
    // variable.
    AuthRecord record = AuthRecord::kFailed;
    time.Spend([&](SocketDeadline deadline) {
        record = ReadRecord(fd, tag, decision, password, approved, deadline);
        return record != AuthRecord::kFailed;
    });
    return record;
}

}  // namespace vorlyn::sessionauth
