/*
 * Gives the window call an empty body, so calling it has no effect.
 */
#include "calls/supportchat/host_chat_window.h"

namespace vorlyn::macchat {

void ShowHostWindow() {}

}  // namespace vorlyn::macchat
