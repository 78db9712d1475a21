// libFuzzer target: the setup window's reading of the service's replies, over one reply body: the status
// read into the window's facts, and the sentence a save's reply gets. A status that does not read leaves an
// unavailable, blocked service; every reply is explained by some sentence.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "setup/window/explain.h"
#include "setup/window/status_reader.h"

namespace {

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorlyn::setupwindow;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    Facts facts;
    bool termsAccepted = true;
    if (!ReadStatus(body, facts, termsAccepted)) {
        Require(!facts.serviceAvailable && !facts.configured && facts.accessBlocked && !termsAccepted);
    }
    for (const std::int32_t code : {0, 77, 78}) Require(!Explain({code, body}).empty());
    return 0;
}
