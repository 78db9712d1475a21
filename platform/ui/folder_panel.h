#pragma once

// Choosing a folder in a panel that shows folders only, and showing a folder in the desktop's file manager.

#include <functional>
#include <optional>
#include <string>

namespace vorlyn::platform::ui {

class Window;

struct FolderPanelSpec {
    std::string prompt;   // the confirming button's title
    std::string message;  // shown above the folders
    std::string startFolder;
    bool canCreateFolders = true;
};

// As a sheet on the window; `onEnd` gets the chosen folder's absolute path, or nothing when the user cancelled. The
// answer always comes on a later turn of the event loop, on the main thread.
void BeginFolderPanelSheet(const FolderPanelSpec& spec, Window& window,
                           std::function<void(std::optional<std::string>)> onEnd);

// Answers folder panels instead of the user (for tests): the answer to give (a folder, or nothing for Cancel), or
// nullopt to show the panel. An empty function removes the responder.
using FolderPanelResponder = std::function<std::optional<std::optional<std::string>>(const FolderPanelSpec&)>;
void SetFolderPanelResponder(FolderPanelResponder responder);

// Opens the folder in the desktop's file manager; false when nothing could open it.
bool OpenFolderInFileManager(const std::string& path);

}  // namespace vorlyn::platform::ui
