#pragma once

// The pieces of Quote that let a writer size its buffer once, so a text holding a secret is never copied
// into a second buffer behind the writer's back.

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlyn::enrollment {

// The length Quote(value) has.
std::size_t QuotedSize(std::string_view value);

// Appends Quote(value) to `out`.
void AppendQuoted(std::string& out, std::string_view value);

}  // namespace vorlyn::enrollment
