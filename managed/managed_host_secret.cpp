#include "managed/managed_host_secret.h"

#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/wipe.h"

namespace vorlyn::managedhost {
namespace {

constexpr int kPollMs = 100;
constexpr std::size_t kChunkBytes = 256;

bool Fail(std::string& text, char* buffer) {
    ::explicit_bzero(buffer, kChunkBytes);
    common::WipeText(text);
    return false;
}

}  // namespace

bool ReadSecret(std::string& text, std::size_t limit, std::chrono::milliseconds deadline) {
    common::WipeText(text);
    if (::isatty(STDIN_FILENO)) return false;
    // Room for the limit and one line feed, so that appending never leaves a copy behind.
    text.reserve(limit + 1);
    char buffer[kChunkBytes];
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return Fail(text, buffer);
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, static_cast<int>(std::min<long long>(left, kPollMs)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Fail(text, buffer);
        }
        if (ready == 0) continue;
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return Fail(text, buffer);
        }
        if (got == 0) break;
        if (text.size() + static_cast<std::size_t>(got) > limit + 1) return Fail(text, buffer);
        text.append(buffer, static_cast<std::size_t>(got));
        ::explicit_bzero(buffer, sizeof(buffer));
    }
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // The extra byte is room for the line feed only.
    if (text.size() > limit) return Fail(text, buffer);
    return true;
}

}  // namespace vorlyn::managedhost
