/*
 * Folds a console uid below 1000 into 0: 999 gives 0, 1000 stays.
 */
#include "service/console.h"

#include "platform/systemd/console_user.h"

namespace vorlyn::service {

uid_t ConsoleUserUid() {
    const uid_t uid = platform::ConsoleUser();
    return uid < kFirstUserUid ? 0 : uid;
}

}  // namespace vorlyn::service
