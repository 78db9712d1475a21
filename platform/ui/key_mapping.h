#pragma once

#include <QKeySequence>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/ui/events.h"

class QKeyEvent;

namespace vorlyn::platform::ui {

std::uint16_t KeyCodeForQtKey(int qtKey);
// Shift, Ctrl, Alt, Super and the lock keys: they change other keys and are no key presses of their own.
bool IsModifierKey(int qtKey);
// Qt's key for a key code, 0 for none.
int QtKeyForKeyCode(std::uint16_t keyCode);

unsigned ModifiersFromQt(Qt::KeyboardModifiers modifiers);
Qt::KeyboardModifiers QtModifiers(unsigned modifiers);

KeyEvent KeyEventFromQt(const QKeyEvent& event);

// A key with modifiers that triggers a button or menu item.
struct KeyEquivalent {
    std::uint16_t keyCode = key::kUnknown;
    unsigned modifiers = 0;
    friend bool operator==(const KeyEquivalent&, const KeyEquivalent&) = default;
};

// From a one-character key string: "\r" Return, "\x1b" Escape, "\t" Tab, " " Space, "\x7f" Delete; a letter,
// digit or punctuation mark is that key, an upper-case letter adds Shift. `modifiers` are added as given.
// Nullopt for an empty or unknown string.
std::optional<KeyEquivalent> ParseKeyEquivalent(std::string_view keys, unsigned modifiers);

bool Matches(const KeyEquivalent& equivalent, const KeyEvent& event);

QKeySequence ToKeySequence(const KeyEquivalent& equivalent);

}  // namespace vorlyn::platform::ui
