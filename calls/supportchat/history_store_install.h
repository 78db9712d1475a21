#pragma once

namespace vorlyn::macchat {

// Installs the encrypted store on disk as the process's support-chat history, with the user's setting deciding
// whether it is used. Called once at launch.
void InstallHistoryStore();

}  // namespace vorlyn::macchat
