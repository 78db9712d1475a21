// LeakSanitizer's built-in suppressions for the user-interface tests: fontconfig keeps its configuration
// caches until the process ends and frees none of them, by design.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
