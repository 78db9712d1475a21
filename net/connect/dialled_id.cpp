#include "net/connect/dialled_id.h"

namespace vorlyn {

namespace {

constexpr std::size_t kDialledIdDigits = 9;

}  // namespace

bool IsAddressTarget(const std::string& target) {
    return target.find_first_of(".:") != std::string::npos || target == "localhost";
}

std::string TargetDigits(const std::string& target) {
    std::string digits;
    for (const char c : target) {
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    return digits;
}

std::uint32_t DialledDeviceId(const std::string& target) {
    if (IsAddressTarget(target)) return 0;
    const std::string digits = TargetDigits(target);
    if (digits.size() != kDialledIdDigits) return 0;
    std::uint32_t id = 0;
    for (const char c : digits) id = id * 10 + static_cast<std::uint32_t>(c - '0');
    return id;
}

}  // namespace vorlyn
