#pragma once

// A copy of some bytes that ends right before a page nobody may touch: a read past the end faults at once, even in
// a library the sanitizers do not instrument.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

namespace vorlyn::test {

class GuardedBytes {
public:
    explicit GuardedBytes(std::span<const std::uint8_t> bytes) {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t dataBytes = (bytes.size() + page - 1) / page * page;
        total_ = dataBytes + page;
        void* mapped = ::mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED || ::mprotect(static_cast<std::uint8_t*>(mapped) + dataBytes, page, PROT_NONE) != 0) {
            std::abort();
        }
        base_ = static_cast<std::uint8_t*>(mapped);
        data_ = {base_ + dataBytes - bytes.size(), bytes.size()};
        if (!bytes.empty()) std::memcpy(base_ + dataBytes - bytes.size(), bytes.data(), bytes.size());
    }
    ~GuardedBytes() { ::munmap(base_, total_); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    std::span<const std::uint8_t> bytes() const { return data_; }

private:
    std::uint8_t* base_ = nullptr;
    std::size_t total_ = 0;
    std::span<const std::uint8_t> data_;
};

}  // namespace vorlyn::test
