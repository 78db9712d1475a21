#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlyn::json {

// The JSON string literal of `value` as the hand-written machine and enrollment texts write it: quotation
// marks around it, a backslash before each quotation mark and backslash, bytes below 0x20 as \u00xx
// (lower-case hex), every other byte (0x7F and bytes from 0x80 on included) unchanged. The bytes are not
// tested for UTF-8.
std::string Quote(std::string_view value);

// The length Quote(value) has, so a writer can size its buffer once and never leave a copy behind.
std::size_t QuotedSize(std::string_view value);

// Appends Quote(value) to `out`.
void AppendQuoted(std::string& out, std::string_view value);

}  // namespace vorlyn::json
