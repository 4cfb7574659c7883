/* Preloaded into Debian's Ardour 7.3 (LD_PRELOAD, the log's path in ARDOUR_LATENCY_LOG): writes
   to ARDOUR_LATENCY_LOG.<pid> when Ardour's session recomputes its latencies and how it sizes an
   export's latency pre-roll, with CLOCK_MONOTONIC times in ns (the block trace's clock) and the
   calling thread. Ardour's own calls to these go through its library's PLT, so they are seen.
   Built with: cc -shared -fPIC -O2 -o ardour-latency-log.so ardour-latency-log.c -ldl
   Lines: "<ns> tid <tid> <what> <a> <b> <c>":
     preroll  <worst output latency> <worst input latency> <the pre-roll sized from them>
     url-begin/url-end  <playback> <changed (end)> <worst input latency>  (update_route_latency)
     ulc-begin/ulc-end  update_latency_compensation;  ul-begin <playback> <exporting>,
     ul-end <playback>  the backend's latency callback (update_latency: it does nothing while an
     export runs);  queue  a recompute queued for Ardour's own thread;  route-signal <route> <its
     latency>;  route-public <route> <port latency> <playback>  the latency it gives the route's ports.
   The two worst latencies and the exporting flag are read at the offsets of Debian's 7.3 build
   (0x1cb0, 0x1cb8, 0x1d60 in the session), where its worst_latency_preroll_buffer_size_ceil and
   update_latency read them; other builds differ. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static FILE* logFile (void)
{
    static FILE* f;
    static int tried;
    if (! tried)
    {
        const char* path = getenv ("ARDOUR_LATENCY_LOG");
        char name[512];
        tried = 1;
        if (path != NULL && *path != 0)
        {
            snprintf (name, sizeof name, "%s.%d", path, (int) getpid());
            f = fopen (name, "a");
        }
    }
    return f;
}

static void note (const char* what, long a, long b, long c)
{
    FILE* f = logFile();
    struct timespec t;
    if (f == NULL)
        return;
    clock_gettime (CLOCK_MONOTONIC, &t);
    fprintf (f, "%lld tid %ld %s %ld %ld %ld\n", (long long) t.tv_sec * 1000000000LL + t.tv_nsec,
             (long) syscall (SYS_gettid), what, a, b, c);
    fflush (f);
}

static long worstInput (const void* session) { return *(const long*) ((const char*) session + 0x1cb8); }
static long worstOutput (const void* session) { return *(const long*) ((const char*) session + 0x1cb0); }
static long exporting (const void* session) { return *((const unsigned char*) session + 0x1d60); }

#define NEXT(ret, params, name) \
    static ret (*next) params; \
    if (next == NULL) \
        next = (ret (*) params) dlsym (RTLD_NEXT, name)

/* ARDOUR::Session::worst_latency_preroll_buffer_size_ceil() const */
long _ZNK6ARDOUR7Session38worst_latency_preroll_buffer_size_ceilEv (const void* s)
{
    NEXT (long, (const void*), "_ZNK6ARDOUR7Session38worst_latency_preroll_buffer_size_ceilEv");
    long r = next (s);
    note ("preroll", worstOutput (s), worstInput (s), r);
    return r;
}

/* ARDOUR::Session::update_route_latency (bool, bool, bool*) */
_Bool _ZN6ARDOUR7Session20update_route_latencyEbbPb (void* s, _Bool playback, _Bool apply, _Bool* delayline)
{
    NEXT (_Bool, (void*, _Bool, _Bool, _Bool*), "_ZN6ARDOUR7Session20update_route_latencyEbbPb");
    note ("url-begin", playback, apply, worstInput (s));
    _Bool r = next (s, playback, apply, delayline);
    note ("url-end", playback, r, worstInput (s));
    return r;
}

/* ARDOUR::Session::update_latency_compensation (bool, bool) */
void _ZN6ARDOUR7Session27update_latency_compensationEbb (void* s, _Bool whole, _Bool backend)
{
    NEXT (void, (void*, _Bool, _Bool), "_ZN6ARDOUR7Session27update_latency_compensationEbb");
    note ("ulc-begin", whole, backend, 0);
    next (s, whole, backend);
    note ("ulc-end", whole, backend, 0);
}

/* ARDOUR::Session::update_latency (bool) */
void _ZN6ARDOUR7Session14update_latencyEb (void* s, _Bool playback)
{
    NEXT (void, (void*, _Bool), "_ZN6ARDOUR7Session14update_latencyEb");
    note ("ul-begin", playback, exporting (s), worstInput (s));
    next (s, playback);
    note ("ul-end", playback, 0, worstInput (s));
}

/* ARDOUR::Session::queue_latency_recompute () */
void _ZN6ARDOUR7Session23queue_latency_recomputeEv (void* s)
{
    NEXT (void, (void*), "_ZN6ARDOUR7Session23queue_latency_recomputeEv");
    note ("queue", 0, 0, 0);
    next (s);
}

/* ARDOUR::Route::update_signal_latency (bool, bool*) */
long _ZN6ARDOUR5Route21update_signal_latencyEbPb (void* r, _Bool apply, _Bool* delayline)
{
    NEXT (long, (void*, _Bool, _Bool*), "_ZN6ARDOUR5Route21update_signal_latencyEbPb");
    long l = next (r, apply, delayline);
    note ("route-signal", (long) r, l, apply);
    return l;
}

/* ARDOUR::Route::set_public_port_latencies (long, bool, bool) const */
long _ZNK6ARDOUR5Route25set_public_port_latenciesElbb (const void* r, long value, _Bool playback, _Bool update)
{
    NEXT (long, (const void*, long, _Bool, _Bool), "_ZNK6ARDOUR5Route25set_public_port_latenciesElbb");
    long x = next (r, value, playback, update);
    note ("route-public", (long) r, value, playback);
    return x;
}
