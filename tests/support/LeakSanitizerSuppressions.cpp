// Leaks inside dependencies that the leak checker should not report in the programs the tests
// run (the test binary, the VST3 host and the standalone program each build this in).

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>

#include <cstring>

// Visible even where the target hides its symbols (the standalone), so the runtime and the libraries find them.
#define ZYV_VISIBLE extern "C" __attribute__ ((visibility ("default")))

ZYV_VISIBLE const char* __lsan_default_suppressions();

ZYV_VISIBLE const char* __lsan_default_suppressions()
{
    // JUCE's OpenGL context on X11 never XFrees the visual that glXGetVisualFromFBConfig hands it,
    // one per attached context; libX11's XGetVisualInfo allocates it.
    return "leak:XGetVisualInfo\n";
}

namespace
{
// The path of a loaded Mesa driver ("..._dri.so"), or nullptr for anything else.
const char* mesaDriverPath (void* handle)
{
    link_map* map = nullptr;
    if (handle == nullptr || dlinfo (handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr)
        return nullptr;

    static constexpr char suffix[] = "_dri.so";
    const auto length = std::strlen (map->l_name);
    const auto suffixLength = sizeof (suffix) - 1;
    return length >= suffixLength && std::strcmp (map->l_name + length - suffixLength, suffix) == 0 ? map->l_name : nullptr;
}
} // namespace

// Mesa unloads its driver when the display closes, before the leak check. The blocks that the
// driver's own globals still hold (the software rasteriser's memory-manager heap) would then look
// leaked, with no module left to name: its drivers stay mapped until exit instead.
ZYV_VISIBLE int dlclose (void* handle) noexcept
{
    using Close = int (*) (void*);
    static const auto next = reinterpret_cast<Close> (dlsym (RTLD_NEXT, "dlclose"));

    if (const auto* path = mesaDriverPath (handle))
        dlopen (path, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);

    return next (handle);
}
#endif
