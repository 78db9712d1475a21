/*
 * Shows a modal dialog with a heading, an explanation, scrolling terms and a checkbox, and returns
 * the user's choice. RunTermsDialog asks the installed responder first and builds widgets only
 * when there is none or it gives nullopt. Accessory makes the block with the terms and the
 * checkbox, and hands the checkbox back so that its state can be read once the modal loop ends.
 */
#include "platform/ui/terms_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "platform/ui/text.h"

namespace vorlyn::platform::ui {

namespace {

// The area under the texts, in pixels: the terms fill its top, the checkbox sits near its bottom edge.
constexpr int kAccessoryWidth = 540;
constexpr int kAccessoryHeight = 320;
constexpr int kTermsHeight = 275;
constexpr int kCheckboxHeight = 28;
constexpr int kCheckboxBottomGap = 6;
constexpr int kTermsFontPixels = 12;

// Created on first use and never deleted, so no destructor runs at exit while other code could
// still reach it. Returning a reference lets the setter assign through it.
TermsDialogResponder& InstalledTermsDialogResponder() {
    static TermsDialogResponder* const responder = new TermsDialogResponder();
    return *responder;
}

// Sets checkbox to the new widget for the caller to read later. Both controls are children of the
// returned widget, which belongs to parent, so Qt deletes them with the dialog.
QWidget* Accessory(const TermsDialogSpec& spec, QCheckBox*& checkbox, QWidget* parent) {
    auto* accessory = new QWidget(parent);
    accessory->setFixedSize(kAccessoryWidth, kAccessoryHeight);
    auto* terms = new QTextEdit(accessory);
    terms->setObjectName("terms");
    terms->setReadOnly(true);
    terms->setPlainText(ToQString(spec.terms));
    terms->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    terms->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    terms->setLineWrapMode(QTextEdit::WidgetWidth);
    QFont font = terms->font();
    font.setPixelSize(kTermsFontPixels);
    terms->setFont(font);
    terms->setGeometry(0, 0, kAccessoryWidth, kTermsHeight);
    checkbox = new QCheckBox(ToQString(spec.checkboxTitle), accessory);
    checkbox->setToolTip(ToQString(spec.checkboxTooltip));
    checkbox->setEnabled(spec.checkboxEnabled);
    checkbox->setChecked(spec.checkboxChecked);
    // There is no layout here, so positions are absolute: the top is 320 - 6 - 28 = 286, which
    // leaves 11 pixels below the terms that end at 275.
    checkbox->setGeometry(0, kAccessoryHeight - kCheckboxBottomGap - kCheckboxHeight, kAccessoryWidth, kCheckboxHeight);
    return accessory;
}

}  // namespace

void SetTermsDialogResponder(TermsDialogResponder responder) { InstalledTermsDialogResponder() = std::move(responder); }

TermsDialogAnswer RunTermsDialog(const TermsDialogSpec& spec) {
    if (InstalledTermsDialogResponder()) {
        if (const std::optional<TermsDialogAnswer> answer = InstalledTermsDialogResponder()(spec)) return *answer;
    }
    QDialog dialog;
    dialog.setWindowTitle(ToQString(spec.message));
    auto* layout = new QVBoxLayout(&dialog);
    auto* message = new QLabel(ToQString(spec.message), &dialog);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    layout->addWidget(message);
    auto* informative = new QLabel(ToQString(spec.informativeText), &dialog);
    informative->setWordWrap(true);
    informative->setMaximumWidth(kAccessoryWidth);
    layout->addWidget(informative);
    QCheckBox* checkbox = nullptr;
    layout->addWidget(Accessory(spec, checkbox, &dialog));

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* quit = new QPushButton(ToQString(spec.quitButton), &dialog);
    auto* agree = new QPushButton(ToQString(spec.agreeButton), &dialog);
    // Enter presses the default button, so it agrees.
    agree->setDefault(true);
    buttons->addWidget(quit);
    buttons->addWidget(agree);
    layout->addLayout(buttons);
    QObject::connect(agree, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(quit, &QPushButton::clicked, &dialog, &QDialog::reject);
    // Keeps the dialog at the size its layout asks for, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    const bool agreed = dialog.exec() == QDialog::Accepted;
    // Must be read before the dialog goes out of scope and deletes its children. The state is
    // reported after quitting too.
    return {.agreed = agreed, .checkboxChecked = checkbox->isChecked()};
}

}  // namespace vorlyn::platform::ui
