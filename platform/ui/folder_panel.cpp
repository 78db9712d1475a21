/*
 * Asks for a folder and reports the choice through a callback, and opens a folder in the desktop's
 * file manager. A request goes first to the installed responder; only when there is none, or it
 * declines, is a window-modal QFileDialog built.
 */
#include "platform/ui/folder_panel.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QTimer>
#include <QUrl>

#include "platform/ui/text.h"
#include "platform/ui/window.h"

namespace vorlyn::platform::ui {
namespace {

// Allocated once and never destroyed, so it stays usable while other statics are torn down at
// exit.
FolderPanelResponder& InstalledFolderPanelResponder() {
    static FolderPanelResponder* const responder = new FolderPanelResponder();
    return *responder;
}

}  // namespace

void SetFolderPanelResponder(FolderPanelResponder responder) { InstalledFolderPanelResponder() = std::move(responder); }

void BeginFolderPanelSheet(const FolderPanelSpec& spec, Window& window,
                           std::function<void(std::optional<std::string>)> onEnd) {
    if (InstalledFolderPanelResponder()) {
        // The outer optional says whether there is an answer, the inner one what it is: an outer
        // nullopt falls through to the dialog, while a set outer with an empty inner is a Cancel.
        if (std::optional<std::optional<std::string>> answer = InstalledFolderPanelResponder()(spec)) {
            // The zero timer makes onEnd run after this function has returned, as it does with the
            // dialog.
            QTimer::singleShot(0, [onEnd = std::move(onEnd), chosen = std::move(*answer)] {
                if (onEnd) onEnd(chosen);
            });
            return;
        }
    }
    auto* dialog = new QFileDialog(window.native(), QString(), ToQString(spec.startFolder));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setOption(QFileDialog::ReadOnly, !spec.canCreateFolders);
    dialog->setLabelText(QFileDialog::Accept, ToQString(spec.prompt));
    dialog->setWindowTitle(ToQString(spec.message));
    // The dialog is also the connection's context, so the lambda cannot run once the dialog is
    // gone.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, onEnd = std::move(onEnd)](int result) {
        std::optional<std::string> chosen;
        if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) {
            chosen = FromQString(dialog->selectedFiles().front());
        }
        if (onEnd) onEnd(chosen);
    });
    dialog->open();
}

bool OpenFolderInFileManager(const std::string& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(ToQString(path)));
}

}  // namespace vorlyn::platform::ui
