#include "platform/systemd/service_notify.h"

#include <systemd/sd-daemon.h>

namespace vorlyn::platform {

void NotifyServiceReady() { sd_notify(0, "READY=1"); }

void NotifyServiceStopping() { sd_notify(0, "STOPPING=1"); }

}  // namespace vorlyn::platform
