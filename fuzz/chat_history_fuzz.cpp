// libFuzzer target: the reader of chat history files. The first input byte chooses a whole file opened under
// a fixed key (magic, MAC and decryption), or a
// plaintext sealed and opened again, which reaches the record reader. Either way every line read holds
// fields within the limits, no more lines than the limit, and writing the lines back reads the same lines.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "calls/supportchat/chat_history_file.h"
#include "fuzz/chat_history_fuzz.h"

namespace {

using namespace vorlyn::supportchat;
using namespace vorlyn::fuzz::chathistory;

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

void CheckLines(const std::vector<Line>& lines) {
    Require(lines.size() <= history::kMaxRecords);
    for (const Line& line : lines) {
        Require(line.outgoing <= 1 && line.state == kStateNone && line.divider == 0);
        Require(line.sender.size() <= history::kMaxFieldBytes && line.text.size() <= history::kMaxFieldBytes);
    }
    Require(history::DecodeLines(history::EncodeLines(lines)) == lines);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    std::vector<Line> lines;
    if (data[0] == kWholeFile) {
        if (history::OpenFile(kKey, rest, lines) == history::OpenResult::Opened) {
            CheckLines(lines);
        } else {
            Require(lines.empty());
        }
        return 0;
    }
    const std::array<std::uint8_t, history::kIvSize> iv{};
    const std::vector<std::uint8_t> file = history::SealFile(kKey, iv, rest);
    Require(!file.empty());
    Require(history::OpenFile(kKey, file, lines) == history::OpenResult::Opened);
    Require(lines == history::DecodeLines(rest));
    CheckLines(lines);
    return 0;
}
