#pragma once

namespace vorlyn::platform {

// True on the process's initial thread: the one that runs main(), and with it the user interface's event
// loop and the main queue's Run. Needs no toolkit, so the service can ask too.
bool IsMainThread();

}  // namespace vorlyn::platform
