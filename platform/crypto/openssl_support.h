#pragma once

// Small helpers shared by the OpenSSL-backed primitives of this folder; not a public interface.

#include <openssl/params.h>

#include <cstdint>
#include <memory>
#include <span>

namespace vorlyn::platform::detail {

// unique_ptr deleter for an OpenSSL object: OwnedBy<EVP_MD_CTX, EVP_MD_CTX_free>.
template <auto Free>
struct OpenSslFree {
    template <typename T>
    void operator()(T* object) const {
        Free(object);
    }
};
template <typename T, auto Free>
using OwnedBy = std::unique_ptr<T, OpenSslFree<Free>>;

// OpenSSL reads a null pointer as "not given" in places where an empty input is meant, so empty
// spans are pointed at a valid byte.
inline const std::uint8_t* NonNullData(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t kNothing = 0;
    return bytes.empty() ? &kNothing : bytes.data();
}

// An input octet-string parameter. OSSL_PARAM wants a mutable pointer but only reads inputs.
inline OSSL_PARAM InputOctets(const char* name, std::span<const std::uint8_t> bytes) {
    return OSSL_PARAM_construct_octet_string(name, const_cast<std::uint8_t*>(NonNullData(bytes)), bytes.size());
}

}  // namespace vorlyn::platform::detail
