// Leaks inside dependencies that the leak checker should not report in the programs the tests
// run (the test binary, the VST3 host and the standalone program each build this in).

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions()
{
    // JUCE's OpenGL context on X11 never XFrees the visual that glXGetVisualFromFBConfig hands it,
    // one per attached context; libX11's XGetVisualInfo allocates it.
    return "leak:XGetVisualInfo\n";
}
#endif
