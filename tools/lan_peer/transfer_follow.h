#pragma once

// Runs a --get or --put of the dialling peer once its session is accepted: waits for the session's file client,
// finds out whether the source is a folder, enqueues one job (existing targets are replaced) and follows the
// target's transfer queue until the job ends. The queue belongs to the target, not to a connection, so the job goes
// on with the client of whichever session recovery reconnects. Reports "transfer queued", "transfer progress DONE
// TOTAL" at most every kProgressInterval while bytes move, then "transfer done BYTES files N skipped K" or
// "transfer failed TEXT".

#include <chrono>
#include <string>

#include "tools/lan_peer/transfer_request.h"

namespace vorlyn::lanpeer {

inline constexpr std::chrono::milliseconds kProgressInterval{250};

// kExitOk once the job is done; kExitTransferFailed when it failed, was cancelled, its source could not be found
// or `limit` passed first.
int RunTransfer(const TransferRequest& request, std::chrono::milliseconds limit);

}  // namespace vorlyn::lanpeer
