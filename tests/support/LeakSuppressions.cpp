// Leak checking for test programs that draw text without the UI fixture: fontconfig keeps its
// configuration for the life of the process once the window system has asked it for a font
// (possibly on the font-loading thread, still at work when a short test ends), which is not a leak
// of ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
