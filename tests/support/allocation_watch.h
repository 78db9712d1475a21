#pragma once

// The largest single heap allocation the process makes while a watch is open, seen through the sanitizer
// allocator's malloc hook: a reader that reserves what a peer merely announced shows up here whether or not the
// bytes ever come. Without a sanitizer there is no hook, and Available() is false.

#include <cstddef>

namespace vorlyn::test {

class AllocationWatch {
public:
    static bool Available();

    AllocationWatch();
    ~AllocationWatch();
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;

    // The largest allocation since the watch opened, by any thread.
    std::size_t Largest() const;
};

}  // namespace vorlyn::test
