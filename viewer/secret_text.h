#pragma once

#include <string>
#include <utility>

#include "platform/crypto/secure_memory.h"

namespace vorlyn {

// A password held for later: its characters are wiped whenever it is replaced, cleared or dropped.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string text) : text_(std::move(text)) {}
    ~SecretText() { Clear(); }
    SecretText(const SecretText& other) : text_(other.text_) {}
    SecretText& operator=(const SecretText& other) {
        if (this != &other) Set(other.text_);
        return *this;
    }

    void Set(const std::string& text) {
        Clear();
        text_ = text;
    }
    void Clear() {
        platform::SecureWipe(text_.data(), text_.size());
        text_.clear();
    }
    const std::string& Text() const { return text_; }
    bool Empty() const { return text_.empty(); }

private:
    std::string text_;
};

}  // namespace vorlyn
