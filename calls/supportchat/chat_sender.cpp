/*
 * Holds the shared chat queue as a function-local static, constructed thread-safely once.
 */
#include "calls/supportchat/chat_sender.h"

namespace vorlyn::supportchat {

chatwire::SendQueue& Sender() {
    static chatwire::SendQueue queue;
    return queue;
}

}  // namespace vorlyn::supportchat
