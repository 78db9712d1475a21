// Writes support-chat records of every kind and meeting-chat messages, as the encoders write them, into the folder
// named on the command line: the seed corpus of chat_records_fuzz.

#include <string>
#include <vector>

#include "calls/supportchat/chat_record.h"
#include "fuzz/seed_folder.h"

int main(int argc, char** argv) {
    using namespace vorlyn;
    return fuzz::RunSeedWriter(argc, argv, [](fuzz::SeedFolder& seeds) {
        bool ok = true;
        const chatwire::Kind kinds[] = {chatwire::Kind::Message, chatwire::Kind::Typing, chatwire::Kind::Delivered,
                                        chatwire::Kind::Seen};
        int index = 0;
        for (const chatwire::Kind kind : kinds) {
            ok &= seeds.Write("support_" + std::to_string(index++),
                              chatwire::Encode(kind, 1'700'000'000'123, "h\xC3\xA9llo"));
        }
        ok &= seeds.Write("support_longest", chatwire::Encode(chatwire::Kind::Message, 5, std::string(2048, 'a')));
        const auto meeting = chatwire::EncodeMeeting(4, 1'700'000'000'999, "hi all");
        const auto host = chatwire::EncodeMeeting(0, 1'700'000'001'000, "\xE2\x82\xAC 5");
        ok &= meeting && host && seeds.Write("meeting_member", *meeting) && seeds.Write("meeting_host", *host);
        return ok;
    });
}
