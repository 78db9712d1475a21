/*
 * Translates keys and modifiers between Qt's values and the key codes and flags the views use,
 * with two constant tables serving both directions. KeyEventFromQt converts incoming presses, and
 * ParseKeyEquivalent turns a one-character shortcut into the same code and flags, so Matches can
 * compare the two by plain equality. ToKeySequence goes the other way, back to a Qt shortcut.
 * Lookups take the first matching row, which makes the order of the key table part of its meaning.
 */
#include "platform/ui/key_mapping.h"

#include <QKeyEvent>
#include <array>
#include <utility>

namespace vorlyn::platform::ui {
namespace {

// Several Qt keys can share one code because Qt reports the shifted character as a key of its own:
// Key_Equal and Key_Plus both give kEqual. The way back yields Key_Equal because its row comes
// first; swapping the two rows would change the shortcuts ToKeySequence builds.
struct KeyRow {
    int qtKey;
    std::uint16_t keyCode;
};

// The one table between Qt's keys and the key codes; the first row of a key code is its Qt key.
constexpr std::array kKeys = std::to_array<KeyRow>({
    {Qt::Key_A, key::kA}, {Qt::Key_B, key::kB}, {Qt::Key_C, key::kC}, {Qt::Key_D, key::kD}, {Qt::Key_E, key::kE},
    {Qt::Key_F, key::kF}, {Qt::Key_G, key::kG}, {Qt::Key_H, key::kH}, {Qt::Key_I, key::kI}, {Qt::Key_J, key::kJ},
    {Qt::Key_K, key::kK}, {Qt::Key_L, key::kL}, {Qt::Key_M, key::kM}, {Qt::Key_N, key::kN}, {Qt::Key_O, key::kO},
    {Qt::Key_P, key::kP}, {Qt::Key_Q, key::kQ}, {Qt::Key_R, key::kR}, {Qt::Key_S, key::kS}, {Qt::Key_T, key::kT},
    {Qt::Key_U, key::kU}, {Qt::Key_V, key::kV}, {Qt::Key_W, key::kW}, {Qt::Key_X, key::kX}, {Qt::Key_Y, key::kY},
    {Qt::Key_Z, key::kZ},
    {Qt::Key_0, key::k0}, {Qt::Key_1, key::k1}, {Qt::Key_2, key::k2}, {Qt::Key_3, key::k3}, {Qt::Key_4, key::k4},
    {Qt::Key_5, key::k5}, {Qt::Key_6, key::k6}, {Qt::Key_7, key::k7}, {Qt::Key_8, key::k8}, {Qt::Key_9, key::k9},
    {Qt::Key_Equal, key::kEqual}, {Qt::Key_Plus, key::kEqual}, {Qt::Key_Minus, key::kMinus},
    {Qt::Key_Underscore, key::kMinus}, {Qt::Key_BracketRight, key::kRightBracket},
    {Qt::Key_BraceRight, key::kRightBracket}, {Qt::Key_BracketLeft, key::kLeftBracket},
    {Qt::Key_BraceLeft, key::kLeftBracket}, {Qt::Key_Apostrophe, key::kQuote}, {Qt::Key_QuoteDbl, key::kQuote},
    {Qt::Key_Semicolon, key::kSemicolon}, {Qt::Key_Colon, key::kSemicolon}, {Qt::Key_Backslash, key::kBackslash},
    {Qt::Key_Bar, key::kBackslash}, {Qt::Key_Comma, key::kComma}, {Qt::Key_Less, key::kComma},
    {Qt::Key_Slash, key::kSlash}, {Qt::Key_Question, key::kSlash}, {Qt::Key_Period, key::kPeriod},
    {Qt::Key_Greater, key::kPeriod}, {Qt::Key_QuoteLeft, key::kGrave}, {Qt::Key_AsciiTilde, key::kGrave},
    {Qt::Key_Return, key::kReturn}, {Qt::Key_Enter, key::kKeypadEnter}, {Qt::Key_Tab, key::kTab},
    {Qt::Key_Backtab, key::kTab}, {Qt::Key_Space, key::kSpace}, {Qt::Key_Backspace, key::kDelete},
    {Qt::Key_Escape, key::kEscape}, {Qt::Key_Delete, key::kForwardDelete}, {Qt::Key_Home, key::kHome},
    {Qt::Key_End, key::kEnd}, {Qt::Key_PageUp, key::kPageUp}, {Qt::Key_PageDown, key::kPageDown},
    {Qt::Key_Left, key::kLeftArrow}, {Qt::Key_Right, key::kRightArrow}, {Qt::Key_Down, key::kDownArrow},
    {Qt::Key_Up, key::kUpArrow},
    {Qt::Key_F1, key::kF1}, {Qt::Key_F2, key::kF2}, {Qt::Key_F3, key::kF3}, {Qt::Key_F4, key::kF4},
    {Qt::Key_F5, key::kF5}, {Qt::Key_F6, key::kF6}, {Qt::Key_F7, key::kF7}, {Qt::Key_F8, key::kF8},
    {Qt::Key_F9, key::kF9}, {Qt::Key_F10, key::kF10}, {Qt::Key_F11, key::kF11}, {Qt::Key_F12, key::kF12},
});

// The pairs do not go name to name: Qt's Control becomes Command and Qt's Meta becomes Control.
// Ctrl+C therefore arrives as kC with kModifierCommand.
constexpr std::array kModifiers = std::to_array<std::pair<Qt::KeyboardModifier, unsigned>>({
    {Qt::ShiftModifier, kModifierShift},
    {Qt::ControlModifier, kModifierCommand},
    {Qt::AltModifier, kModifierOption},
    {Qt::MetaModifier, kModifierControl},
});

}  // namespace

std::uint16_t KeyCodeForQtKey(int qtKey) {
    for (const KeyRow& row : kKeys) {
        if (row.qtKey == qtKey) return row.keyCode;
    }
    return key::kUnknown;
}

// Lock keys and AltGr count too, so the event monitor does not report a press of Caps Lock as a
// key down.
bool IsModifierKey(int qtKey) {
    switch (qtKey) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Meta:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_Hyper_L:
        case Qt::Key_Hyper_R:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
        case Qt::Key_ScrollLock:
            return true;
        default:
            return false;
    }
}

int QtKeyForKeyCode(std::uint16_t keyCode) {
    for (const KeyRow& row : kKeys) {
        if (row.keyCode == keyCode) return row.qtKey;
    }
    // No row has the Qt key 0, so it can stand for "no such key"; ToKeySequence relies on this.
    return 0;
}

// Qt flags without a row in the table are dropped, so they cannot upset the exact comparison in
// Matches.
unsigned ModifiersFromQt(Qt::KeyboardModifiers modifiers) {
    unsigned flags = 0;
    for (const auto& [qt, flag] : kModifiers) {
        if (modifiers.testFlag(qt)) flags |= flag;
    }
    return flags;
}

Qt::KeyboardModifiers QtModifiers(unsigned modifiers) {
    Qt::KeyboardModifiers qt;
    for (const auto& [qtFlag, flag] : kModifiers) {
        if ((modifiers & flag) != 0) qt |= qtFlag;
    }
    return qt;
}

KeyEvent KeyEventFromQt(const QKeyEvent& event) {
    KeyEvent key;
    key.keyCode = KeyCodeForQtKey(event.key());
    key.characters = event.text().toStdString();
    key.modifiers = ModifiersFromQt(event.modifiers() & ~Qt::KeypadModifier);
    // Qt reports Shift+Tab as Key_Backtab, which the table turns into plain kTab; the Shift flag
    // is what still tells the two apart.
    if (event.key() == Qt::Key_Backtab) key.modifiers |= kModifierShift;
    key.isRepeat = event.isAutoRepeat();
    return key;
}

// The result has the form KeyEventFromQt produces. With kModifierCommand (8), "z" gives code 6
// with modifiers 8, while "Z" gives code 6 with modifiers 9, as Shift (1) is added.
std::optional<KeyEquivalent> ParseKeyEquivalent(std::string_view keys, unsigned modifiers) {
    // The size is in bytes, so a single character outside ASCII, which takes at least two in
    // UTF-8, is refused along with empty and longer strings.
    if (keys.size() != 1) return std::nullopt;
    const char c = keys.front();
    int qtKey = 0;
    switch (c) {
        case '\r': qtKey = Qt::Key_Return; break;
        case '\x1b': qtKey = Qt::Key_Escape; break;
        case '\t': qtKey = Qt::Key_Tab; break;
        case ' ': qtKey = Qt::Key_Space; break;
        // The DEL character stands for Backspace, whose code is kDelete, and not for the forward
        // delete key.
        case '\x7f': qtKey = Qt::Key_Backspace; break;
        default:
            if (c >= 'A' && c <= 'Z') {
                modifiers |= kModifierShift;
                qtKey = c;
            } else if (c >= 'a' && c <= 'z') {
                // Qt's letter keys have the values of the upper-case ASCII letters, so 'c' becomes
                // 'C', which is Key_C.
                qtKey = c - 'a' + 'A';
            } else if (c > ' ' && c < '\x7f') {
                // Qt's values for digits and punctuation equal their ASCII codes, so '/' is
                // already Key_Slash.
                qtKey = c;
            }
    }
    // A character matched by no case leaves qtKey at 0, which has no row, so it ends as nullopt
    // here just like a character such as '!' that the table lacks.
    const std::uint16_t code = KeyCodeForQtKey(qtKey);
    if (code == key::kUnknown) return std::nullopt;
    return KeyEquivalent{code, modifiers};
}

// Modifiers must be equal, not merely included: an equivalent of Command+S does not match a press
// of Command+Shift+S.
bool Matches(const KeyEquivalent& equivalent, const KeyEvent& event) {
    return equivalent.keyCode == event.keyCode && equivalent.modifiers == event.modifiers;
}

QKeySequence ToKeySequence(const KeyEquivalent& equivalent) {
    const int qtKey = QtKeyForKeyCode(equivalent.keyCode);
    // A code without a row, kUnknown among them, gives an empty sequence.
    if (qtKey == 0) return {};
    return QKeySequence(QKeyCombination(QtModifiers(equivalent.modifiers), static_cast<Qt::Key>(qtKey)));
}

}  // namespace vorlyn::platform::ui
