#pragma once

// The host's own decode worker: members' cameras and the presented screen, decoded into the
// host's call model. Created on first use and kept to process exit.

#include "calls/video/call_decode_worker.h"

namespace vorlyn::hostcall {

call::CallDecodeWorker& HostDecoder();

}  // namespace vorlyn::hostcall
