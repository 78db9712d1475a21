#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace vorlyn::platform {

// Zeroes memory in a way the optimiser may not drop, for key material and plaintext.
void SecureWipe(void* data, std::size_t size);

inline void SecureWipe(std::span<std::uint8_t> bytes) {
    SecureWipe(bytes.data(), bytes.size());
}

// Compares without an early exit, so the time taken does not reveal where the inputs differ.
// Inputs of different lengths are unequal (the length is not treated as secret).
bool ConstantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// A fixed-size, zero-initialised heap buffer for secrets that wipes itself when destroyed or
// overwritten by a move. Move-only, so the secret is never copied behind the owner's back.
class SecureBytes {
public:
    SecureBytes() = default;
    explicit SecureBytes(std::size_t size);
    explicit SecureBytes(std::span<const std::uint8_t> bytes);
    SecureBytes(SecureBytes&& other) noexcept;
    SecureBytes& operator=(SecureBytes&& other) noexcept;
    SecureBytes(const SecureBytes&) = delete;
    SecureBytes& operator=(const SecureBytes&) = delete;
    ~SecureBytes();

    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::span<std::uint8_t> span() { return {bytes_.get(), size_}; }
    std::span<const std::uint8_t> span() const { return {bytes_.get(), size_}; }

private:
    void Release();

    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
};

}  // namespace vorlyn::platform
