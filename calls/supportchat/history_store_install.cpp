/*
 * Connects the history functions to the process-wide store by handing over four functions at once;
 * a later SetHistoryStore call would replace them all.
 */
#include "calls/supportchat/history_store_install.h"

#include "calls/supportchat/chat_history.h"
#include "calls/supportchat/history_store.h"

namespace vorlyn::macchat {

void InstallHistoryStore() {
    supportchat::SetHistoryStore({
        .enabled = supportchat::history::Enabled,
        .load = supportchat::history::Load,
        .save = supportchat::history::Save,
        .erase = supportchat::history::Erase,
    });
}

}  // namespace vorlyn::macchat
