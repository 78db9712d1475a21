#include "tests/support/no_home.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>

namespace vorlyn::test {

namespace {

// Far above the ids that distributions hand out.
constexpr uid_t kFirstCandidateId = 1'999'000'000;

uid_t UnknownUserId() {
    uid_t id = kFirstCandidateId;
    while (::getpwuid(id) != nullptr) ++id;
    return id;
}

}  // namespace

bool CanRunWithoutHome() { return ::geteuid() == 0; }

void BecomeUserWithoutHome() {
    const uid_t id = UnknownUserId();
    if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) std::_Exit(2);
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        ::unsetenv(name);
    }
}

}  // namespace vorlyn::test
