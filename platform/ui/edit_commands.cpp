/*
 * Maps an edit command to a slot name and invokes that slot on the focused widget through Qt's
 * meta-object, so no widget class needs to be known here.
 */
#include "platform/ui/edit_commands.h"

#include <QApplication>
#include <QByteArray>
#include <QMetaObject>
#include <QWidget>

namespace vorlyn::platform::ui {

namespace {

const char* SlotName(EditCommand command) {
    switch (command) {
        case EditCommand::Undo: return "undo";
        case EditCommand::Redo: return "redo";
        case EditCommand::Cut: return "cut";
        case EditCommand::Copy: return "copy";
        case EditCommand::Paste: return "paste";
        case EditCommand::SelectAll: return "selectAll";
    }
    // Reached only for a value outside the enumerators; the lookup of "()" then finds no method
    // and the send returns false.
    return "";
}

}  // namespace

bool SendEditCommandToFocus(EditCommand command) {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) return false;
    // Text fields and text views name these slots alike.
    const char* slot = SlotName(command);
    // The lookup needs a full signature such as "copy()", while invokeMethod takes the bare name
    // "copy".
    const QByteArray signature = QByteArray(slot) + "()";
    if (focus->metaObject()->indexOfMethod(signature.constData()) < 0) return false;
    return QMetaObject::invokeMethod(focus, slot);
}

}  // namespace vorlyn::platform::ui
