/*
 * Puts the same 30-second limit on sending and receiving; when the first option is refused, the
 * second is not tried.
 */
#include "managed/control/socket_options.h"

#include <sys/socket.h>
#include <sys/time.h>

namespace vorlyn::machine {

bool PrepareControlSocket(int fd) {
    const timeval timeout{.tv_sec = kControlSocketTimeout.count(), .tv_usec = 0};
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0;
}

}  // namespace vorlyn::machine
