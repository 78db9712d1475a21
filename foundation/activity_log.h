#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vorlyn {

// Receives one activity line (UTF-8, without line break) on the main thread.
using LogHook = std::function<void(const std::string&)>;

// The user interface's activity-log hook, or empty. Install it with SetLogCallback.
extern std::atomic<std::shared_ptr<const LogHook>> g_logCallback;

// Installs the hook; an empty function removes it. Lines already posted see the hook current when
// they run.
void SetLogCallback(LogHook hook);

// Writes the line to the core log and, when a hook is installed, hands it to the hook on the main
// queue, in posting order. Safe from any thread; never waits for the main thread.
void AppendLog(std::wstring_view line);
// As AppendLog, but the line stays on screen: it is not written to the core log (and so to no log file).
// For lines that carry what people wrote to each other.
void AppendScreenOnlyLog(std::wstring_view line);

// Decodes UTF-8 that ends at the first zero byte or after `maxBytes`, whichever comes first.
// Anything but strictly valid UTF-8 (overlong forms, surrogates, values above U+10FFFF, a sequence
// cut short) gives an empty string, never a partial one.
std::wstring Utf8ToWideBounded(const char* text, std::size_t maxBytes);

// Characters that are no code point (surrogate values, values beyond U+10FFFF) become U+FFFD, so
// the result is always valid UTF-8.
std::string WideToUtf8(std::wstring_view text);

// Microseconds of the monotonic clock; unrelated to wall time.
std::int64_t NowMicroseconds();

}  // namespace vorlyn
