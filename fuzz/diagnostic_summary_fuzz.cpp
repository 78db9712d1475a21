// libFuzzer target: the support summary of a refusal body. Whatever the body, the summary is a JSON
// document of at most eight short messages in which no secret or identifier of the machine survives.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "foundation/json.h"
#include "managed/enrollment/exchange.h"

namespace {

using namespace vorlyn;

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    enrollment::State state;
    state.hostToken = "c0ffee42";
    state.deploymentCode = "Secret-Code";
    state.deviceId = "dev-1";
    const enrollment::Facts facts{.name = "Annas-desk", .version = "1", .unattendedConfigured = false,
                                  .serviceReady = true, .platform = "Linux"};
    const std::string summary = enrollment::DiagnosticSummary(body, state, facts);
    json::Reader reader{.data = summary.data(), .size = summary.size()};
    const json::Json document = reader.Read();  // throws, and so fails, for anything but JSON
    const json::Json& messages = document.At("messages");
    Require(std::get<json::Array>(messages).size() <= 8);
    for (const json::Json& message : std::get<json::Array>(messages)) {
        const std::string& text = std::get<std::string>(message.At("text"));
        Require(text.size() <= 320);
        Require(text.find("c0ffee42") == std::string::npos && text.find("Secret-Code") == std::string::npos);
        Require(text.find("Annas-desk") == std::string::npos && text.find("dev-1") == std::string::npos);
    }
    return 0;
}
