#pragma once

namespace vorlyn::macchat {

// Opens the host's chat window with the viewers' lines. The window is not built yet: nothing opens.
void ShowHostWindow();

}  // namespace vorlyn::macchat
