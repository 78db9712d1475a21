// libFuzzer target: the settings text of `--managed-host configure`, parsed without being applied. Accepted
// settings carry the one terms version, a password within its limits and nothing else.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "managed/managed_host_settings.h"

namespace {

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto settings = vorlyn::managedhost::ParseSettings(text);
    if (!settings) return 0;
    Require(settings->acceptTermsVersion == "2026-10-08.1");
    if (settings->password) {
        Require(settings->password->size() >= 8 && settings->password->size() <= 256);
        for (const char c : *settings->password) Require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    }
    return 0;
}
