// libFuzzer target: the reading of the per-user unattended-password file that the setup window migrates into
// the machine record. An accepted file yields two 32-byte parts inside the input.

#include <cstddef>
#include <cstdint>
#include <span>

#include "app/user_password_file.h"

namespace {

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto parts = vorlyn::app::ParseUserPasswordFile(bytes)) {
        Require(size == vorlyn::app::kUserPasswordFileBytes);
        Require(parts->salt.size() == 32 && parts->verifier.size() == 32);
        Require(parts->salt.data() == data + 12 && parts->verifier.data() == data + 44);
    }
    return 0;
}
