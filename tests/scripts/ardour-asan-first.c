/* Preloaded after the address sanitizer's runtime into Ardour's programs (ardour-asan.sh).
   The sanitizer starts at the first malloc. In Ardour's programs that first malloc comes from a
   library's constructor inside glibc, holding a lock of its locale code for writing:
   libgpg-error's bindtextdomain (_nl_state_lock), libp11-kit's newlocale (__libc_setlocale_lock).
   The sanitizer's start calls dlerror -> dcgettext, which takes the same locks for reading from
   the same thread, fails, and releases them anyway: the lock is then broken, and Ardour hangs in
   its own bindtextdomain, the scanner in its exit. Starting the sanitizer here, before glibc
   takes the lock, keeps the locks whole. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <locale.h>
#include <stdlib.h>

static void startSanitizer (void)
{
    void* volatile first = malloc (1); /* volatile: the compiler may not drop the pair */
    free (first);
}

char* bindtextdomain (const char* domain, const char* dir)
{
    static char* (*next) (const char*, const char*);
    startSanitizer();
    if (next == NULL)
        next = (char* (*) (const char*, const char*)) dlsym (RTLD_NEXT, "bindtextdomain");
    return next (domain, dir);
}

locale_t newlocale (int categoryMask, const char* name, locale_t base)
{
    static locale_t (*next) (int, const char*, locale_t);
    startSanitizer();
    if (next == NULL)
        next = (locale_t (*) (int, const char*, locale_t)) dlsym (RTLD_NEXT, "newlocale");
    return next (categoryMask, name, base);
}
