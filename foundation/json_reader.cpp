#include "foundation/json.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "foundation/utf8.h"

namespace vorlyn::json {
namespace {

constexpr std::size_t kMaxTextBytes = 2 * 1024 * 1024;
constexpr int kMaxDepth = 16;
constexpr std::size_t kMaxValues = 220000;

bool IsWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A string byte that is copied as it is: not a quote, backslash or control byte.
bool IsPlainStringByte(char c) { return static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\'; }

// Steps over the bytes that a string copies unchanged, eight at a time while none of them is special.
const char* SkipPlainStringBytes(const char* p, const char* end) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        // Classic "has a zero byte" / "has a byte below n" tests; exact as to whether any byte matches.
        const std::uint64_t quote = word ^ (kOnes * '"');
        const std::uint64_t backslash = word ^ (kOnes * '\\');
        const std::uint64_t special =
            ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((word - kOnes * 0x20) & ~word);
        if ((special & kHighBits) != 0) break;
        p += 8;
    }
    while (p != end && IsPlainStringByte(*p)) ++p;
    return p;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Recursive descent over the text of one Reader. Works on local pointers and hands the position and the
// value count back to the Reader when done, also when a failure unwinds.
class Parser {
public:
    explicit Parser(Reader& reader)
        : reader_(reader),
          cur_(reader.data + std::min(reader.pos, reader.size)),
          end_(reader.data + reader.size),
          values_(reader.values) {}

    ~Parser() {
        reader_.pos = static_cast<std::size_t>(cur_ - reader_.data);
        reader_.values = values_;
    }

    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    Json ReadValue(int depth) {
        if (depth > kMaxDepth) Invalid();
        if (++values_ > kMaxValues) Invalid();
        SkipWhitespace();
        if (cur_ == end_) Invalid();
        switch (*cur_) {
            case '"': return ReadString();
            case '{': return ReadObject(depth);
            case '[': return ReadArray(depth);
            case 't':
                if (TakeWord("true")) return true;
                break;
            case 'f':
                if (TakeWord("false")) return false;
                break;
            case 'n':
                if (TakeWord("null")) return nullptr;
                break;
            default: break;
        }
        return ReadNumber();  // fails on any other letters too
    }

    void SkipWhitespace() {
        while (cur_ != end_ && IsWhitespace(*cur_)) ++cur_;
    }

    bool AtEnd() const { return cur_ == end_; }

private:
    template <std::size_t N>
    bool TakeWord(const char (&word)[N]) {
        constexpr std::size_t length = N - 1;
        if (static_cast<std::size_t>(end_ - cur_) < length || std::memcmp(cur_, word, length) != 0) return false;
        cur_ += length;
        return true;
    }

    long long ReadNumber() {
        const bool negative = cur_ != end_ && *cur_ == '-';
        if (negative) ++cur_;
        // The magnitude of the most negative value is one more than the largest positive one.
        constexpr auto kMaxPositive = static_cast<std::uint64_t>(std::numeric_limits<long long>::max());
        const std::uint64_t limit = negative ? kMaxPositive + 1 : kMaxPositive;
        const char* digits = cur_;
        std::uint64_t magnitude = 0;
        while (cur_ != end_ && IsDigit(*cur_)) {
            const auto digit = static_cast<std::uint64_t>(*cur_ - '0');
            if (magnitude > (limit - digit) / 10) Invalid();
            magnitude = magnitude * 10 + digit;
            ++cur_;
        }
        if (cur_ == digits) Invalid();
        if (*digits == '0' && cur_ - digits > 1) Invalid();
        return negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
    }

    std::string ReadString() {
        SkipWhitespace();
        if (cur_ == end_ || *cur_ != '"') Invalid();
        ++cur_;
        std::string text;
        for (;;) {
            const char* run = cur_;
            cur_ = SkipPlainStringBytes(cur_, end_);
            text.append(run, cur_);
            if (cur_ == end_) Invalid();
            const char stop = *cur_++;
            if (stop == '"') return text;
            if (stop != '\\') Invalid();  // raw control byte
            ReadEscape(text);
        }
    }

    void ReadEscape(std::string& text) {
        if (cur_ == end_) Invalid();
        switch (*cur_++) {
            case '"': text.push_back('"'); break;
            case '\\': text.push_back('\\'); break;
            case '/': text.push_back('/'); break;
            case 'b': text.push_back('\b'); break;
            case 'f': text.push_back('\f'); break;
            case 'n': text.push_back('\n'); break;
            case 'r': text.push_back('\r'); break;
            case 't': text.push_back('\t'); break;
            case 'u': AppendUtf8(text, ReadEscapedCodePoint()); break;
            default: Invalid();
        }
    }

    // After "\u": one code unit, or a high surrogate that must be followed at once by "\u" and a low one.
    std::uint32_t ReadEscapedCodePoint() {
        const std::uint32_t unit = ReadHex4();
        if (unit >= 0xDC00 && unit <= 0xDFFF) Invalid();
        if (unit < 0xD800 || unit > 0xDBFF) return unit;
        if (end_ - cur_ < 2 || cur_[0] != '\\' || cur_[1] != 'u') Invalid();
        cur_ += 2;
        const std::uint32_t low = ReadHex4();
        if (low < 0xDC00 || low > 0xDFFF) Invalid();
        return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }

    std::uint32_t ReadHex4() {
        if (end_ - cur_ < 4) Invalid();
        std::uint32_t unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = HexValue(*cur_++);
            if (digit < 0) Invalid();
            unit = (unit << 4) | static_cast<std::uint32_t>(digit);
        }
        return unit;
    }

    Json ReadObject(int depth) {
        ++cur_;  // '{'
        Object members;
        SkipWhitespace();
        if (cur_ != end_ && *cur_ == '}') {
            ++cur_;
            return members;
        }
        for (;;) {
            std::string name = ReadString();
            SkipWhitespace();
            if (cur_ == end_ || *cur_ != ':') Invalid();
            ++cur_;
            // The slot holds null until its value is read; a failure discards the whole object anyway.
            const auto [slot, inserted] = members.try_emplace(std::move(name));
            if (!inserted) Invalid();  // duplicate name
            slot->second = ReadValue(depth + 1);
            if (TakeSeparator('}')) return members;
        }
    }

    Json ReadArray(int depth) {
        ++cur_;  // '['
        Array elements;
        SkipWhitespace();
        if (cur_ != end_ && *cur_ == ']') {
            ++cur_;
            return elements;
        }
        for (;;) {
            elements.push_back(ReadValue(depth + 1));
            if (TakeSeparator(']')) return elements;
        }
    }

    // After a member or element: false on ",", true on the closing byte, and a failure on anything else.
    bool TakeSeparator(char close) {
        SkipWhitespace();
        if (cur_ == end_) Invalid();
        const char next = *cur_++;
        if (next == ',') return false;
        if (next != close) Invalid();
        return true;
    }

    Reader& reader_;
    const char* cur_;
    const char* end_;
    std::size_t values_;
};

}  // namespace

Json Reader::Read() {
    if (size > kMaxTextBytes) Invalid();
    if (!IsWellFormedUtf8(std::string_view(data, size))) Invalid();
    Parser parser(*this);
    Json value = parser.ReadValue(0);
    parser.SkipWhitespace();
    if (!parser.AtEnd()) Invalid();
    return value;
}

}  // namespace vorlyn::json
