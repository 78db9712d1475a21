// libFuzzer target: the readers of another process's /proc files that the control socket's peer check
// relies on: the start time of a stat line, the uids of a status file and the loader variables of an
// environment block. The same bytes go to all three.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/process_inspection.h"

namespace {

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorlyn::platform;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (StartTicksFromStat(text)) Require(text.find(')') != std::string_view::npos);
    if (UserIdsFromStatus(text)) Require(text.find("Uid:") != std::string_view::npos);
    if (SetsLoaderVariables(text)) Require(text.find("LD_") != std::string_view::npos);
    return 0;
}
