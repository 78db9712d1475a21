/*
 * Finds or makes a key for a keysym from a cached copy of the server's keyboard map. With XKB,
 * KeyFor and SpareKeyFor first run Refresh, which drains the connection's events, reloads a stale
 * map through Load and rebuilds the keysym table when the map or the group changed. Load also
 * works out which keys are spare and which borrowed ones still carry their keysym. Refresh
 * discards the events it reads, so other code cannot count on receiving events from this
 * connection.
 */
#include "platform/x11/x11_keymap.h"

#include <algorithm>
#include <array>

namespace vorlyn::platform {

namespace {

// A spare key carries the keysym on both levels, so a held Shift or Caps Lock does not change what it types.
constexpr int kSymsPerSpareKey = 2;

}  // namespace

X11Keymap::X11Keymap(Display* display) : display_(display) {
    int opcode = 0;
    int errorBase = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    xkb_ = XkbQueryExtension(display_, &opcode, &xkbEventBase_, &errorBase, &major, &minor) != 0;
    if (xkb_) {
        const unsigned int changes = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
        XkbSelectEvents(display_, XkbUseCoreKbd, changes, changes);
        XkbSelectEventDetails(display_, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
    }
}

X11Keymap::~X11Keymap() {
    for (const Borrowed& borrowed : borrowed_) Map(borrowed.key, NoSymbol);
    // The server has processed the unmappings once this returns; the display itself stays open.
    XSync(display_, False);
    if (desc_ != nullptr) XkbFreeKeyboard(desc_, 0, True);
}

void X11Keymap::Map(KeyCode key, KeySym keysym) {
    std::array<KeySym, kSymsPerSpareKey> syms;
    syms.fill(keysym);
    XChangeKeyboardMapping(display_, key, kSymsPerSpareKey, syms.data(), 1);
}

X11Keymap::Borrowed* X11Keymap::FindBorrowed(KeyCode key) {
    const auto found = std::ranges::find(borrowed_, key, &Borrowed::key);
    return found == borrowed_.end() ? nullptr : &*found;
}

// Layout and group changes arrive as events on this connection (ours too: every spare key mapped or unmapped).
void X11Keymap::Refresh() {
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MappingNotify) stale_ = true;
        if (event.type != xkbEventBase_) continue;
        const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
        if (xkb.any.xkb_type == XkbStateNotify) {
            group_ = xkb.state.group;
        } else {
            stale_ = true;
        }
    }
    if (stale_) Load();
    if (builtGroup_ == group_ || desc_ == nullptr) return;
    builtGroup_ = group_;
    const int group = group_;
    keys_.clear();
    for (int key = desc_->min_key_code; key <= desc_->max_key_code; ++key) {
        const auto code = static_cast<KeyCode>(key);
        const int groups = XkbKeyNumGroups(desc_, code);
        // Borrowed keys are left out, so KeyFor does not hand out a key whose keysym is only
        // temporary.
        if (groups == 0 || FindBorrowed(code) != nullptr) continue;
        // A group beyond the key's own wraps around: group 2 on a key with 2 groups reads group 0.
        const KeySym keysym = XkbKeySymEntry(desc_, code, 0, group % groups);
        // try_emplace keeps the first match, so the lowest key code wins.
        if (keysym != NoSymbol) keys_.try_emplace(keysym, code);
    }
}

void X11Keymap::Load() {
    stale_ = false;
    // No real group is -1, so Refresh rebuilds keys_ even when the group is unchanged.
    builtGroup_ = -1;
    if (!xkb_) return;
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) == Success) group_ = state.group;
    if (desc_ != nullptr) XkbFreeKeyboard(desc_, 0, True);
    // The server handles one connection's requests in order, so this map already shows the spare
    // keys changed by earlier Map calls.
    desc_ = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    spare_.clear();
    if (desc_ == nullptr) {
        borrowed_.clear();
        return;
    }
    // Running downward puts the highest key codes first in spare_, and SpareKeyFor takes them in
    // that order.
    for (int key = desc_->max_key_code; key >= desc_->min_key_code; --key) {
        const auto code = static_cast<KeyCode>(key);
        Borrowed* borrowed = FindBorrowed(code);
        // A borrowed key is still ours while its first symbol is the keysym mapped to it; it then
        // counts as spare although it has symbols.
        const bool ours = borrowed != nullptr && XkbKeyNumGroups(desc_, code) > 0 &&
                          XkbKeySymEntry(desc_, code, 0, 0) == borrowed->keysym;
        if (borrowed != nullptr && !ours) {
            // A new layout took the key over.
            std::erase_if(borrowed_, [code](const Borrowed& b) { return b.key == code; });
        }
        if (ours || XkbKeyNumSyms(desc_, code) == 0) spare_.push_back(code);
    }
}

KeyCode X11Keymap::KeyFor(KeySym keysym) {
    // The core lookup may return a key that gives the keysym only with a modifier.
    if (!xkb_) return XKeysymToKeycode(display_, keysym);
    Refresh();
    const auto found = keys_.find(keysym);
    return found == keys_.end() ? 0 : found->second;
}

KeyCode X11Keymap::SpareKeyFor(KeySym keysym) {
    if (!xkb_ || keysym == NoSymbol) return 0;
    Refresh();
    const auto now = std::chrono::steady_clock::now();
    for (Borrowed& borrowed : borrowed_) {
        if (borrowed.keysym == keysym) {
            borrowed.lastUse = now;
            return borrowed.key;
        }
    }
    KeyCode key = 0;
    for (KeyCode candidate : spare_) {
        if (FindBorrowed(candidate) == nullptr) {
            key = candidate;
            break;
        }
    }
    if (key == 0) {
        // Every spare key is mapped: take back the least recently used one that nothing holds.
        Borrowed* oldest = nullptr;
        for (Borrowed& borrowed : borrowed_) {
            if (borrowed.pressed == 0 && (oldest == nullptr || borrowed.lastUse < oldest->lastUse)) oldest = &borrowed;
        }
        if (oldest == nullptr) return 0;
        // Copied first, since erasing shifts the elements and leaves oldest invalid.
        key = oldest->key;
        std::erase_if(borrowed_, [key](const Borrowed& b) { return b.key == key; });
    }
    Map(key, keysym);
    borrowed_.push_back({.key = key, .keysym = keysym, .pressed = 0, .lastUse = now});
    return key;
}

void X11Keymap::NoteSparePressed(KeyCode key, bool down) {
    Borrowed* borrowed = FindBorrowed(key);
    if (borrowed == nullptr) return;
    // Presses are counted, so a key pressed twice needs two releases; a release without a press
    // stays at 0.
    borrowed->pressed = down ? borrowed->pressed + 1 : std::max(borrowed->pressed - 1, 0);
    borrowed->lastUse = std::chrono::steady_clock::now();
}

void X11Keymap::RestoreSpareKeys(std::chrono::steady_clock::duration quiet) {
    const auto before = std::chrono::steady_clock::now() - quiet;
    // Unmapping happens inside the predicate, so each key leaves borrowed_ together with its
    // mapping. A key last used exactly `quiet` ago already qualifies.
    const auto restored = std::erase_if(borrowed_, [&](const Borrowed& borrowed) {
        if (borrowed.pressed != 0 || borrowed.lastUse > before) return false;
        Map(borrowed.key, NoSymbol);
        return true;
    });
    if (restored > 0) XFlush(display_);
}

}  // namespace vorlyn::platform
