/*
 * Sends log lines to the core logger and to an optional hook, and converts between wide text and
 * UTF-8. AppendLog feeds both outputs, AppendScreenOnlyLog just the hook, which is called from the
 * main queue and not on the logging thread. The two conversions treat bad input differently:
 * encoding substitutes a replacement character, decoding rejects the whole text.
 */
#include "foundation/activity_log.h"

#include <cstring>

#include "foundation/logger.h"
#include "platform/clock.h"
#include "platform/main_queue.h"

namespace vorlyn {

// With 16-bit characters, surrogate pairs would be encoded as two replacement characters and
// decoded values above 0xFFFF would be cut off.
static_assert(sizeof(wchar_t) == 4, "wide text holds one UTF-32 code point per character");

// Constant initialization makes this a valid null before any dynamic initializer runs, so logging
// that early finds no hook.
constinit std::atomic<std::shared_ptr<const LogHook>> g_logCallback;

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;
constexpr char32_t kMaxCodePoint = 0x10FFFF;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

std::string WideToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t wide : text) {
        char32_t c = static_cast<char32_t>(static_cast<std::uint32_t>(wide));
        // After this line the value is encodable, so the last branch needs no upper check. Example
        // for three bytes: 0x20AC becomes E2 82 AC.
        if (c > kMaxCodePoint || IsSurrogate(c)) c = kReplacementCharacter;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

void SetLogCallback(LogHook hook) {
    // An empty function is stored as null, so a null test is enough before calling the hook.
    g_logCallback.store(hook ? std::make_shared<const LogHook>(std::move(hook)) : nullptr);
}

namespace {

void PostToHook(std::string text) {
    if (!g_logCallback.load()) return;
    platform::MainQueue::Instance().Post([text = std::move(text)] {
        // Loaded again because the hook may have been replaced or cleared since posting. The local
        // reference keeps it alive through the call, even if SetLogCallback swaps it meanwhile.
        if (const std::shared_ptr<const LogHook> hook = g_logCallback.load()) (*hook)(text);
    });
}

}  // namespace

void AppendLog(std::wstring_view line) {
    std::string text = WideToUtf8(line);
    common::Logger::GetCoreLogger()->info("[APP-LOG] {}", text);
    PostToHook(std::move(text));
}

void AppendScreenOnlyLog(std::wstring_view line) { PostToHook(WideToUtf8(line)); }

std::wstring Utf8ToWideBounded(const char* text, std::size_t maxBytes) {
    if (text == nullptr || maxBytes == 0) return {};
    // Stops at a NUL or at the bound, so the buffer needs no terminator within maxBytes.
    const std::size_t length = ::strnlen(text, maxBytes);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);

    std::wstring out;
    out.reserve(length);
    std::size_t i = 0;
    while (i < length) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            out.push_back(static_cast<wchar_t>(lead));
            ++i;
            continue;
        }
        // The ranges allowed for the second byte exclude overlong forms (E0, F0), surrogates (ED)
        // and values above U+10FFFF (F4); C0, C1 and F5..FF never start a sequence.
        std::size_t continuation = 0;
        char32_t value = 0;
        unsigned char secondLow = 0x80;
        unsigned char secondHigh = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            continuation = 1;
            value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            continuation = 2;
            value = lead & 0x0F;
            if (lead == 0xE0) secondLow = 0xA0;
            if (lead == 0xED) secondHigh = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            continuation = 3;
            value = lead & 0x07;
            if (lead == 0xF0) secondLow = 0x90;
            if (lead == 0xF4) secondHigh = 0x8F;
        } else {
            return {};
        }
        // A sequence cut off by the bound or a NUL empties the whole result, even when the text
        // before it was valid. The subtraction cannot wrap, since i is below length.
        if (length - i - 1 < continuation) return {};
        for (std::size_t k = 1; k <= continuation; ++k) {
            const unsigned char next = bytes[i + k];
            const unsigned char low = k == 1 ? secondLow : 0x80;
            const unsigned char high = k == 1 ? secondHigh : 0xBF;
            if (next < low || next > high) return {};
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            value = (value << 6) | (next & 0x3F);
        }
        out.push_back(static_cast<wchar_t>(value));
        i += continuation + 1;
    }
    return out;
}

// Integer division drops the fraction: 1,999 ns gives 1.
std::int64_t NowMicroseconds() { return platform::SteadyNanoseconds() / 1000; }

}  // namespace vorlyn
