/*
 * Turns the text of a lease request into typed input, or into nothing when it does not fit
 * exactly. The readers share ReadObject, so malformed text, a missing member and a wrong type all
 * end as an empty optional instead of an exception. The token and the connection count are checked
 * only for their type; the handlers judge their values.
 */
#include "service/lease_input.h"

#include <cstddef>
#include <exception>
#include <utility>

#include "foundation/json.h"
#include "managed/control/wipe.h"

namespace vorlyn::service {
namespace {

constexpr std::size_t kMaxPeerBytes = 128;

// Reads `text` as an object of exactly `members` members and hands it to `read`, which throws on a missing
// or mistyped member. The parsed copy may hold the token: it is wiped however the reading ends.
template <typename Input, typename Read>
std::optional<Input> ReadObject(std::string_view text, std::size_t members, Read read) {
    // Declared outside the try, so the wipe below also reaches a document that parsed but was then
    // rejected.
    json::Json parsed;
    std::optional<Input> input;
    try {
        parsed = json::Reader{.data = text.data(), .size = text.size()}.Read();
        // `read` finds missing members but not extra ones; the exact count refuses a pulse that
        // carries its five and a sixth.
        if (std::get<json::Object>(parsed).size() != members) json::Invalid();
        input.emplace(read(parsed));
    } catch (const std::exception&) {
        input.reset();
    }
    json::WipeJson(parsed);
    return input;
}

bool Bool(const json::Json& object, const char* name) { return std::get<bool>(object.At(name)); }

}  // namespace

HeldInput::~HeldInput() { machine::WipeText(lease); }

PulseInput::~PulseInput() { machine::WipeText(lease); }

std::optional<ClaimInput> ReadClaimInput(std::string_view text) {
    return ReadObject<ClaimInput>(text, 1, [](const json::Json& object) {
        return ClaimInput{.background = Bool(object, "background")};
    });
}

std::optional<HeldInput> ReadHeldInput(std::string_view text, bool withPeer) {
    return ReadObject<HeldInput>(text, withPeer ? 2 : 1, [withPeer](const json::Json& object) {
        HeldInput input;
        input.lease = std::get<std::string>(object.At("lease"));
        if (withPeer) input.peer = json::Text(object, "peer", kMaxPeerBytes, false);
        return input;
    });
}

std::optional<PulseInput> ReadPulseInput(std::string_view text) {
    return ReadObject<PulseInput>(text, 5, [](const json::Json& object) {
        PulseInput input;
        input.lease = std::get<std::string>(object.At("lease"));
        // A negative count such as -1 passes here and is refused by AnswerPulse.
        input.active = std::get<long long>(object.At("active"));
        input.screen = Bool(object, "screen");
        input.input = Bool(object, "input");
        input.online = Bool(object, "online");
        return input;
    });
}

}  // namespace vorlyn::service
