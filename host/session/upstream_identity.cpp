/*
 * Takes the name a viewer announces, stores it as session.peerName and spreads it to support chat
 * and the call registry. HandleIdentity checks the two lengths before it reads the texts, then
 * decides whether the name may change. Accepted and rejected renames both end in
 * session.AnswerIdentity, whose result decides whether the connection goes on.
 */
#include <string>

#include "calls/supportchat/host_support_chat.h"
#include "foundation/byte_reader.h"
#include "foundation/logger.h"
#include "host/session/upstream_handlers.h"
#include "net/opening_records.h"

namespace vorlyn {

namespace {

const std::shared_ptr<spdlog::logger>& UpstreamIdentityLog() { return common::Logger::GetCoreLogger(); }

std::string Text(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t length) {
    return {reinterpret_cast<const char*>(bytes.data()) + from, length};
}

}  // namespace

// Registers the connection with support chat under its current name; writes go through the connection's sender.
void JoinSupportChat(UpstreamSession& session) {
    // The callback captures the shared sender, not the session, so it stays valid for support chat
    // after the session is gone.
    supportchat::host::PeerJoined(session.chatPeer, session.peerName,
                                  [sender = session.link.Sender()](const std::uint8_t* bytes, std::size_t length) {
                                      return sender->Send(bytes, length);
                                  });
}

bool HandleIdentity(UpstreamSession& session, const stream::RecordHead& head) {
    ByteReader in(head.Header());
    in.Skip(4);
    const std::uint16_t nameLength = in.U16();
    const std::uint16_t organisationLength = in.U16();
    if (nameLength > kMaxIdentityTextBytes || organisationLength > kMaxIdentityTextBytes) {
        UpstreamIdentityLog()->warn("{}: identity claims {}+{} bytes - ignoring it.", session.Label(), nameLength,
                                    organisationLength);
        // Oversized lengths cost the viewer its name, not the connection: draining the payload
        // puts the next read at the next record.
        return session.link.Drain(head.payloadLength);
    }
    const auto texts = session.link.ReadPayload(head.payloadLength);
    if (!texts) return false;
    // The texts lie back to back. With lengths 3 and 5, the name is bytes 0 to 2 and the
    // organisation bytes 3 to 7; "Ann" and "Sales" are announced as "Ann - Sales".
    const std::string name = Text(*texts, 0, nameLength);
    const std::string organisation = Text(*texts, nameLength, organisationLength);
    // An empty name changes nothing and gets no answer.
    if (name.empty()) return true;
    const std::string announced = organisation.empty() ? name : name + " - " + organisation;

    // In a meeting or call the first name stays. Announcing the same name again passes this test.
    if (session.MeetingOrCall() && !session.peerName.empty() && session.peerName != announced) {
        UpstreamIdentityLog()->warn(
            "{}: meeting guest tried to rename itself to \"{}\" after admission - keeping \"{}\".", session.Label(),
            announced, session.peerName);
        return session.AnswerIdentity();
    }
    session.peerName = announced;
    UpstreamIdentityLog()->info("{}: connected as \"{}\".", session.Label(), session.peerName);
    if (!session.MeetingOrCall()) JoinSupportChat(session);
    // A memberId of 0 means there is no call member to rename.
    if (session.memberId != 0) hostcall::CallRegistry::Instance().SetMemberName(session.memberId, session.peerName);
    return session.AnswerIdentity();
}

}  // namespace vorlyn
