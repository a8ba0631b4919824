// Leak checking for the media tests: fontconfig keeps its configuration for the life of the
// process once the window system has asked it for a font, which is not a leak of ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
