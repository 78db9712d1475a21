#include "tests/support/namespace_entry.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace vorlyn::test {

NamespaceEntry::NamespaceEntry(const std::string& ns) : own_(::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC)) {
    const int target = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    entered_ = own_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) ::close(target);
}

bool NamespaceEntry::Leave() {
    const bool back = !entered_ || ::setns(own_, CLONE_NEWNET) == 0;
    entered_ = false;
    if (own_ >= 0) ::close(own_);
    own_ = -1;
    return back;
}

}  // namespace vorlyn::test
