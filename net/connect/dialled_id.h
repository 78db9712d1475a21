#pragma once

#include <cstdint>
#include <string>

namespace vorlyn {

// The one rule for what a dial target names, shared by dialling and by the route check that later
// compares a route's expected ID with what the user dials, so both always agree.

// An address: the text contains "." or ":" anywhere, or is exactly "localhost" (case-sensitive).
bool IsAddressTarget(const std::string& target);

// Every ASCII digit of the text, in order; all other bytes dropped.
std::string TargetDigits(const std::string& target);

// The device ID a target names: for a text that is not an address, its digits when exactly nine
// remain ("123 456 789", "123-456-789" and "id 123456789" all name 123456789). 0 when the text is an
// address or leaves any other number of digits: there is then no ID to check.
std::uint32_t DialledDeviceId(const std::string& target);

}  // namespace vorlyn
