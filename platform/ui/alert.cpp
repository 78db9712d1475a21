/*
 * Shows alerts as Qt message boxes, either blocking in RunAlert or as a window-modal sheet, and
 * reports the pressed button as kAlertFirstButtonReturn plus its index. Both entry points first
 * ask ScriptedAnswer, so an installed responder can reply without a box being built. Otherwise
 * Fill sets up the box and returns its buttons in the order of the spec, and AnswerOf searches
 * that list for the button that closed it. The responder is a plain process-wide object with no
 * lock.
 */
#include "platform/ui/alert.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "platform/ui/text.h"
#include "platform/ui/window.h"

namespace vorlyn::platform::ui {

namespace {

AlertResponder& Responder() {
    // Allocated once and not deleted, so the reference stays valid even while static objects are
    // being destroyed at exit.
    static AlertResponder* const responder = new AlertResponder();
    return *responder;
}

std::optional<int> ScriptedAnswer(const AlertSpec& spec) {
    if (!Responder()) return std::nullopt;
    const std::optional<int> index = Responder()(spec);
    if (!index) return std::nullopt;
    // An index of 1 becomes 1001, the same code a click on the second button gives.
    return kAlertFirstButtonReturn + *index;
}

QMessageBox::Icon IconOf(AlertStyle style) {
    switch (style) {
        case AlertStyle::Informational: return QMessageBox::Information;
        case AlertStyle::Critical: return QMessageBox::Critical;
        case AlertStyle::Warning: break;
    }
    return QMessageBox::Warning;
}

// The box's buttons in the order the alert lists them.
std::vector<QAbstractButton*> Fill(QMessageBox& box, const AlertSpec& spec) {
    box.setIcon(IconOf(spec.style));
    box.setText(ToQString(spec.message));
    box.setInformativeText(ToQString(spec.informativeText));
    std::vector<std::string> titles = spec.buttons;
    if (titles.empty()) titles.push_back("OK");
    std::vector<QAbstractButton*> buttons;
    QAbstractButton* escape = nullptr;
    // With two buttons, a defaultButton of 5 falls back to 0.
    const std::size_t defaultIndex = spec.defaultButton < titles.size() ? spec.defaultButton : 0;
    for (std::size_t i = 0; i < titles.size(); ++i) {
        // A Cancel in first place keeps the accept role but still answers Escape; with several,
        // the last one does.
        const bool cancel = titles[i] == "Cancel";
        QPushButton* button = box.addButton(ToQString(titles[i]), i == 0  ? QMessageBox::AcceptRole
                                                                  : cancel ? QMessageBox::RejectRole
                                                                           : QMessageBox::ActionRole);
        if (i == defaultIndex) box.setDefaultButton(button);
        if (cancel) escape = button;
        buttons.push_back(button);
    }
    box.setEscapeButton(escape);
    return buttons;
}

// The answer for the button that closed the box; a box closed otherwise answers as its escape button, or as
// its first button when it has none.
int AnswerOf(const QMessageBox& box, const std::vector<QAbstractButton*>& buttons) {
    const QAbstractButton* clicked = box.clickedButton() != nullptr ? box.clickedButton() : box.escapeButton();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (buttons[i] == clicked) return kAlertFirstButtonReturn + static_cast<int>(i);
    }
    return kAlertFirstButtonReturn;
}

}  // namespace

void SetAlertResponder(AlertResponder responder) { Responder() = std::move(responder); }

int RunAlert(const AlertSpec& spec) {
    if (const std::optional<int> answer = ScriptedAnswer(spec)) return *answer;
    QMessageBox box;
    const std::vector<QAbstractButton*> buttons = Fill(box, spec);
    box.exec();
    return AnswerOf(box, buttons);
}

void BeginAlertSheet(const AlertSpec& spec, Window& window, std::function<void(int)> onEnd) {
    if (const std::optional<int> answer = ScriptedAnswer(spec)) {
        // Like a shown sheet, the answer comes on a later turn of the event loop.
        QTimer::singleShot(0, [onEnd = std::move(onEnd), code = *answer] {
            if (onEnd) onEnd(code);
        });
        return;
    }
    // Freed by Qt when it closes, or with its parent window, since open returns at once and no
    // owner is left here. The lambda copies the button list and keeps nothing of spec, so the
    // caller may drop spec when this returns.
    auto* box = new QMessageBox(window.native());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    const std::vector<QAbstractButton*> buttons = Fill(*box, spec);
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, onEnd = std::move(onEnd)] {
        if (onEnd) onEnd(AnswerOf(*box, buttons));
    });
    box->open();
}

}  // namespace vorlyn::platform::ui
