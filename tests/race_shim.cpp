// Preloaded into a run to stage the races of a tree that changes under the
// walk: a file whose name begins with vanish-before-stat is removed just
// before it is stat'ed, one beginning with vanish-before-open just before
// it is opened.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void vanish_if(const char *path, const char *prefix)
{
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    if (strncmp(name, prefix, strlen(prefix)) == 0)
        unlink(path);
}

template <typename F> static F next(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

extern "C" int stat(const char *path, struct stat *st)
{
    static auto real = next<int (*)(const char *, struct stat *)>("stat");
    vanish_if(path, "vanish-before-stat");
    return real(path, st);
}

static mode_t mode_arg(int flags, va_list ap)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

extern "C" int open(const char *path, int flags, ...)
{
    static auto real = next<int (*)(const char *, int, ...)>("open");
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    vanish_if(path, "vanish-before-open");
    return real(path, flags, mode);
}

extern "C" int openat(int dir, const char *path, int flags, ...)
{
    static auto real = next<int (*)(int, const char *, int, ...)>("openat");
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    vanish_if(path, "vanish-before-open");
    return real(dir, path, flags, mode);
}

extern "C" FILE *fopen(const char *path, const char *mode)
{
    static auto real = next<FILE *(*)(const char *, const char *)>("fopen");
    vanish_if(path, "vanish-before-open");
    return real(path, mode);
}
