#include "platform/main_thread.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace vorlyn::platform {

bool IsMainThread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

}  // namespace vorlyn::platform
