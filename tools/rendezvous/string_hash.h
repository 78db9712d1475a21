#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace vorlyn::rendezvous {

// Hash of maps keyed by std::string that are looked up with a string_view, without building a string.
// Use with std::equal_to<>.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

}  // namespace vorlyn::rendezvous
