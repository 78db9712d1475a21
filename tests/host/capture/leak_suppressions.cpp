// LeakSanitizer's built-in suppressions for the capture tests, also when run by hand.
// When several threads open and close X connections at once, libXext now and then keeps one per-connection
// extension record after the connection closed (32 bytes plus libXrandr's private data). The HEVC encoder library
// keeps process-wide allocations for its lifetime. Both are the libraries' own; everything the tests create is
// still checked for leaks.
extern "C" const char* __lsan_default_suppressions() { return "leak:XextAddDisplay\nleak:libx265.so\n"; }
