// LeakSanitizer's built-in suppressions for the user-interface tests: libraries beneath Qt that keep
// process-lifetime state and free none of it by design. fontconfig keeps its configuration caches; libdbus keeps
// the session-bus connection data Qt's X11 platform theme opens.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
