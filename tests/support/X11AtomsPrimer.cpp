// A bare Xvfb runs no window manager, so the window-manager atoms do not exist
// yet; the framework looks several of them up without creating them and a
// top-level window then fails with BadAtom. Create them before any test runs,
// on a connection kept open so that the server does not reset and forget them.
#include <dlfcn.h>

#include <cstdlib>
#include <initializer_list>

namespace
{
struct X11AtomsPrimer
{
    X11AtomsPrimer()
    {
        if (std::getenv ("DISPLAY") == nullptr)
            return;

        void* library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (library == nullptr)
            return;

        using OpenDisplay = void* (*) (const char*);
        using InternAtom = unsigned long (*) (void*, const char*, int);
        auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (library, "XOpenDisplay"));
        auto internAtom = reinterpret_cast<InternAtom> (dlsym (library, "XInternAtom"));
        closeDisplay = reinterpret_cast<CloseDisplay> (dlsym (library, "XCloseDisplay"));
        if (openDisplay == nullptr || internAtom == nullptr || closeDisplay == nullptr)
            return;

        display = openDisplay (nullptr);
        if (display == nullptr)
            return;

        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                  "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
            internAtom (display, name, 0);
        // The connection stays open for the life of the process.
    }

    // Closed at exit so that the leak checker sees nothing of it.
    ~X11AtomsPrimer()
    {
        if (display != nullptr)
            closeDisplay (display);
    }

    using CloseDisplay = int (*) (void*);
    CloseDisplay closeDisplay = nullptr;
    void* display = nullptr;
};

const X11AtomsPrimer primer;
} // namespace
