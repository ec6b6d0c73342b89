// fontconfig keeps allocations it never frees (also after FcFini), which
// LeakSanitizer reports at exit of any program that lays out text. Linked
// into the tests that use pango; the hook is only read by sanitizer builds.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
