// Preloaded into a run to stage the races of a tree that changes under the
// walk: a file whose name begins with vanish-before-stat is removed just
// before it is stat'ed, one beginning with vanish-before-open just before
// it is opened. Just before they are opened, a file beginning with
// swap-for-device becomes a link to /dev/zero, one beginning with
// swap-for-fifo a FIFO that nobody writes to, and one beginning with
// swap-for-file another file that holds a card number; when one of them
// is opened as a device or a FIFO (not merely held, as O_PATH does), that
// is told on standard error, since the open itself may have an effect.
// lseek finds no holes, as on a file system that keeps none: a sparse file
// is read whole, the long scan that tests stop midway. With
// RACE_SHIM_HOLD_SUMMARY set, the write of the summary waits for a signal:
// a stop that comes once the search is over. A directory named in
// NEVER_OPEN (names separated by ':') is reported when it is opened.
// Opening a file whose name begins with stop-before-open sends the run a
// SIGTERM first, as a stop that comes in the middle of a search.
// Just before it is stat'ed, a directory beginning with swap-dir is moved
// out of the way, to NAME.moved beside the directory that holds it, and a
// new one holding a file with a card number takes its place; unless
// TARVIK_THREADS=1, only once it has been opened, as when a worker lists
// it ahead of the walk (or after 5 s). Just before it is opened, a
// directory beginning with relink-before-opendir becomes a link to the
// directory "elsewhere" beside it.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

// Whether the last part of path, trailing slashes aside, begins with prefix.
static bool named(const char *path, const char *prefix)
{
    size_t len = strlen(path);
    while (len > 1 && path[len - 1] == '/')
        len--;
    size_t at = len;
    while (at > 0 && path[at - 1] != '/')
        at--;
    return len - at >= strlen(prefix) && strncmp(path + at, prefix, strlen(prefix)) == 0;
}


static void vanish_if(const char *path, const char *prefix)
{
    if (named(path, prefix))
        unlink(path);
}

static std::atomic<bool> dir_opened{false}, dir_swapped{false};

// The walk stats the entry by its name; a listing ahead of it stats the
// directory with a slash after it, and is let through.
static void swap_dir_if(const char *path)
{
    size_t len = strlen(path);
    if (!named(path, "swap-dir") || (len && path[len - 1] == '/') || dir_swapped.exchange(true))
        return;
    const char *threads = getenv("TARVIK_THREADS");
    for (int waited = 0; !dir_opened && !(threads && strcmp(threads, "1") == 0) && waited < 5000; waited++) {
        struct timespec ms = {0, 1000000};
        nanosleep(&ms, nullptr);
    }
    const char *slash = strrchr(path, '/');
    char moved[4096], card[4096];
    if (slash)
        snprintf(moved, sizeof moved, "%.*s/../%s.moved", (int)(slash - path), path, slash + 1);
    else
        snprintf(moved, sizeof moved, "../%s.moved", path);
    snprintf(card, sizeof card, "%s/card", path);
    if (rename(path, moved) == 0 && mkdir(path, 0755) == 0) {
        FILE *f = fopen(card, "w");
        if (f) {
            fputs("5425233430109903\n", f);
            fclose(f);
        }
    }
}

template <typename F> static F next(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Renames what was made at a name of its own over path, as a racer would.
static void swap_if(const char *path)
{
    static auto real_open = next<int (*)(const char *, int, ...)>("open");
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    // A name of its own: threads open the swapped files side by side.
    char tmp[4096];
    snprintf(tmp, sizeof tmp, "%.*s.swapped-%s", (int)(name - path), path, name);
    if (strncmp(name, "swap-for-device", 15) == 0) {
        if (symlink("/dev/zero", tmp) == 0)
            rename(tmp, path);
    } else if (strncmp(name, "swap-for-fifo", 13) == 0) {
        if (mkfifo(tmp, 0644) == 0)
            rename(tmp, path);
    } else if (strncmp(name, "swap-for-file", 13) == 0) {
        int fd = real_open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            static const char card[] = "5425233430109903\n";
            ssize_t n = write(fd, card, sizeof card - 1);
            close(fd);
            if (n == (ssize_t)sizeof card - 1)
                rename(tmp, path);
        }
    }
}

// What was swapped, opened as a device or a FIFO, is told.
static void tell_if_swapped(const char *path)
{
    static auto real_write = next<ssize_t (*)(int, const void *, size_t)>("write");
    const char *slash = strrchr(path, '/');
    if (strncmp(slash ? slash + 1 : path, "swap-for-", 9) != 0)
        return;
    char say[4200];
    int n = snprintf(say, sizeof say, "race_shim: %s was opened as a device or FIFO\n", path);
    ssize_t written = n > 0 ? real_write(2, say, (size_t)n) : 0;
    (void)written;
}

// To the process, not the thread: only the writing thread takes stops.
static void stop_if(const char *path)
{
    if (named(path, "stop-before-open"))
        kill(getpid(), SIGTERM);
}

extern "C" int stat(const char *path, struct stat *st)
{
    static auto real = next<int (*)(const char *, struct stat *)>("stat");
    vanish_if(path, "vanish-before-stat");
    swap_dir_if(path);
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
    swap_if(path);
    stop_if(path);
    int fd = real(path, flags, mode);
    struct stat st;
    if (fd >= 0 && !(flags & O_PATH) && fstat(fd, &st) == 0 && !S_ISREG(st.st_mode))
        tell_if_swapped(path);
    return fd;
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

extern "C" ssize_t write(int fd, const void *buf, size_t n)
{
    static auto real = next<ssize_t (*)(int, const void *, size_t)>("write");
    static const bool hold = getenv("RACE_SHIM_HOLD_SUMMARY") != nullptr;
    static const char summary[] = "\n\nFiles searched ->";
    if (hold && n >= sizeof summary - 1 && memcmp(buf, summary, sizeof summary - 1) == 0)
        ppoll(nullptr, 0, nullptr, nullptr);
    return real(fd, buf, n);
}

extern "C" off_t lseek(int fd, off_t at, int whence)
{
    static auto real = next<off_t (*)(int, off_t, int)>("lseek");
    if (whence != SEEK_DATA && whence != SEEK_HOLE)
        return real(fd, at, whence);
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    if (at < 0 || at >= st.st_size) {
        errno = ENXIO;
        return -1;
    }
    return whence == SEEK_DATA ? at : st.st_size;
}

// Moves such a directory to NAME.moved and puts a link to "elsewhere" in
// its place.
static void relink_if(const char *path)
{
    if (!named(path, "relink-before-opendir"))
        return;
    char name[4096], moved[4096];
    snprintf(name, sizeof name, "%s", path);
    size_t len = strlen(name);
    while (len > 1 && name[len - 1] == '/')
        name[--len] = '\0';
    snprintf(moved, sizeof moved, "%s.moved", name);
    if (rename(name, moved) == 0 && symlink("elsewhere", name) != 0)
        rename(moved, name);
}

// The walk is to leave such a directory out before it opens it, and so is
// every thread that lists directories ahead of the walk.
extern "C" DIR *opendir(const char *path)
{
    static auto real = next<DIR *(*)(const char *)>("opendir");
    relink_if(path);
    if (named(path, "swap-dir"))
        dir_opened = true;
    size_t end = strlen(path), start;
    while (end > 1 && path[end - 1] == '/')
        end--;
    for (start = end; start > 0 && path[start - 1] != '/'; start--) {
    }
    for (const char *never = getenv("NEVER_OPEN"); never && *never;) {
        size_t n = strcspn(never, ":");
        if (n == end - start && memcmp(never, path + start, n) == 0)
            dprintf(2, "race_shim: %s opened\n", path);
        never += n + (never[n] == ':');
    }
    return real(path);
}
