// Times how long a window's owner takes to answer the window manager's ping (_NET_WM_PING), again
// and again: GTK answers it from its X event dispatch on the GUI thread, so each answer's delay is
// how long that thread was away from its main loop.
//   x-ping-probe WINDOW-ID OUTPUT [INTERVAL-MS]
// Writes "ping sent=<ms> delay=<ms>" per answer (CLOCK_MONOTONIC milliseconds, the clock of
// Ardour's Lua monotonic_time) until it is killed or the window goes. One ping is in flight at a
// time; the next goes INTERVAL-MS (default 20) after an answer.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_ms (void)
{
    struct timespec t;
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

static int gone = 0;

static int on_error (Display* display, XErrorEvent* error)
{
    (void) display;
    if (error->error_code == BadWindow)
        gone = 1;
    return 0;
}

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        fprintf (stderr, "usage: %s WINDOW-ID OUTPUT [INTERVAL-MS]\n", argv[0]);
        return 2;
    }

    Window target = (Window) strtoul (argv[1], NULL, 0);
    FILE* out = fopen (argv[2], "w");
    int interval = argc > 3 ? atoi (argv[3]) : 20;
    Display* display = XOpenDisplay (NULL);

    if (display == NULL || out == NULL || target == 0)
    {
        fprintf (stderr, "no display, output or window\n");
        return 1;
    }

    XSetErrorHandler (on_error);
    Window root = DefaultRootWindow (display);
    Atom protocols = XInternAtom (display, "WM_PROTOCOLS", False);
    Atom ping = XInternAtom (display, "_NET_WM_PING", False);

    // The answer goes to the root window for the window manager; any client selecting the root's
    // substructure events sees it too.
    XSelectInput (display, root, SubstructureNotifyMask);
    XSelectInput (display, target, StructureNotifyMask);

    unsigned long serial = 1;

    while (! gone)
    {
        XEvent event;
        memset (&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long) ping;
        event.xclient.data.l[1] = (long) serial;
        event.xclient.data.l[2] = (long) target;
        const double sent = now_ms();
        XSendEvent (display, target, False, NoEventMask, &event);
        XFlush (display);

        int answered = 0;

        while (! answered && ! gone)
        {
            while (XPending (display) > 0)
            {
                XNextEvent (display, &event);

                if (event.type == DestroyNotify && event.xdestroywindow.window == target)
                    gone = 1;
                else if (event.type == ClientMessage && event.xclient.message_type == protocols
                         && (Atom) event.xclient.data.l[0] == ping && (unsigned long) event.xclient.data.l[1] == serial)
                    answered = 1;
            }

            if (! answered && ! gone)
            {
                struct pollfd fd = { ConnectionNumber (display), POLLIN, 0 };
                poll (&fd, 1, 1000);
            }
        }

        if (answered)
        {
            fprintf (out, "ping sent=%.3f delay=%.3f\n", sent, now_ms() - sent);
            fflush (out);
        }

        ++serial;
        struct timespec pause = { interval / 1000, (long) (interval % 1000) * 1000000L };
        nanosleep (&pause, NULL);
    }

    fclose (out);
    XCloseDisplay (display);
    return 0;
}
