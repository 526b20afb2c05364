// Read by the sanitizers in sanitizer builds (unused functions otherwise):
// reports from libraries built without them, not from this code.

// fontconfig keeps blocks of the system configuration it parses when Qt first
// loads a font; the stack recorded at allocation shows only fontconfig's frames.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// libvips and QPainter hand work to their own thread pools, ordered by GLib
// futexes and Qt atomics that the thread sanitizer cannot see, so memory
// passed between those threads looks raced. The preview core starts no
// threads itself; races between frames of this code alone still show.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libglib-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libvips.so\n"
           "race:libQt6Core.so\n"
           "race:libQt6Gui.so\n";
}
