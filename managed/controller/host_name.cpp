/*
 * Asks uname for the node name and bounds its length by the array's size, so a missing terminator
 * causes no overrun.
 */
#include "managed/controller/host_name.h"

#include <sys/utsname.h>

#include <cstring>

namespace vorlyn::machine {

std::string HostName() {
    struct utsname names {};
    if (::uname(&names) != 0) return {};
    return std::string(names.nodename, ::strnlen(names.nodename, sizeof(names.nodename)));
}

}  // namespace vorlyn::machine
