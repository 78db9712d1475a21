// Writes chat history inputs into the folder named on the command line: the seed corpus of chat_history_fuzz.
// Whole files as the store writes them (a conversation, an empty one, one with the longest fields) and the
// same conversations as plaintexts, each behind the byte that tells the fuzzer how to read it.

#include <array>
#include <string>
#include <vector>

#include "calls/supportchat/chat_history_file.h"
#include "fuzz/chat_history_fuzz.h"
#include "fuzz/seed_folder.h"

int main(int argc, char** argv) {
    using namespace vorlyn::supportchat;
    using namespace vorlyn::fuzz::chathistory;
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        const std::vector<std::pair<std::string, std::vector<Line>>> conversations = {
            {"conversation",
             {Line{.outgoing = 1, .sender = "You", .text = "Can you see my screen?", .id = 1767225600000},
              Line{.outgoing = 0, .sender = "Zoë", .text = "Ja, ich sehe ihn ✓", .id = 1767225660000}}},
            {"empty", {}},
            {"longest_fields",
             {Line{.outgoing = 0,
                   .sender = std::string(history::kMaxFieldBytes, 's'),
                   .text = std::string(history::kMaxFieldBytes, 't'),
                   .id = 1}}},
        };
        const std::array<std::uint8_t, history::kIvSize> iv = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        bool ok = true;
        for (const auto& [name, lines] : conversations) {
            const std::vector<std::uint8_t> plaintext = history::EncodeLines(lines);
            std::vector<std::uint8_t> file = {kWholeFile};
            const std::vector<std::uint8_t> sealed = history::SealFile(kKey, iv, plaintext);
            file.insert(file.end(), sealed.begin(), sealed.end());
            std::vector<std::uint8_t> open = {kPlaintext};
            open.insert(open.end(), plaintext.begin(), plaintext.end());
            ok &= sealed.size() > 0 && seeds.Write(name + "_file", file) && seeds.Write(name + "_plaintext", open);
        }
        return ok;
    });
}
