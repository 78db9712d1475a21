#pragma once

#include "calls/supportchat/send_queue.h"

namespace vorlyn::supportchat {

// The process's one chat send queue: every support-chat record of the viewer and the host, and every history
// save and erase, runs on it in posting order. Made on first use; at exit, items not run yet are dropped.
chatwire::SendQueue& Sender();

}  // namespace vorlyn::supportchat
