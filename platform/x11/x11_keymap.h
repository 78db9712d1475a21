#pragma once

// The live keyboard layout of an X server, read through XKB: the key that gives a keysym without modifiers in
// the current group, and a pool of spare keys (keys the layout leaves empty) that are mapped to a keysym while it
// is typed and unmapped again afterwards.

#include <chrono>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace vorlyn::platform {

class X11Keymap {
public:
    // Watches the layout for changes on `display`, which must outlive the keymap.
    explicit X11Keymap(Display* display);
    // Unmaps every spare key still mapped.
    ~X11Keymap();
    X11Keymap(const X11Keymap&) = delete;
    X11Keymap& operator=(const X11Keymap&) = delete;

    // The key that gives `keysym` at the first level of the current group; 0 when the layout has none.
    KeyCode KeyFor(KeySym keysym);
    // A spare key mapped to `keysym` (the one already mapped to it, else the least recently used free one); 0 when
    // no key is spare. The key stays mapped until it has been released and left alone for a while.
    KeyCode SpareKeyFor(KeySym keysym);
    // Pressed and released spare keys: a pressed one is never taken back.
    void NoteSparePressed(KeyCode key, bool down);
    // Unmaps the spare keys that nothing holds and that were last used at least `quiet` ago.
    void RestoreSpareKeys(std::chrono::steady_clock::duration quiet);

private:
    struct Borrowed {
        KeyCode key = 0;
        KeySym keysym = NoSymbol;
        int pressed = 0;
        std::chrono::steady_clock::time_point lastUse;
    };

    void Refresh();
    void Load();
    void Map(KeyCode key, KeySym keysym);
    Borrowed* FindBorrowed(KeyCode key);

    Display* display_;
    bool xkb_ = false;
    int xkbEventBase_ = 0;
    bool stale_ = true;
    XkbDescPtr desc_ = nullptr;
    int group_ = 0;        // the keyboard's current group
    int builtGroup_ = -1;  // the group `keys_` was built for
    std::unordered_map<KeySym, KeyCode> keys_;
    std::vector<KeyCode> spare_;  // spare keys the layout leaves empty, borrowed or not
    std::vector<Borrowed> borrowed_;
};

}  // namespace vorlyn::platform
