#include "report/output.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "report/report.h"
#include "base/run_state.h"

streams_t streams;

// One byte as a path shows it, into esc (room for 4): a byte of a
// control character (below) always in hex, and braces too in a member's
// name.
static size_t escape_byte(unsigned char c, int control, bool braces, char *esc)
{
    static const char hex[] = "0123456789abcdef";
    static const char named[][2] = {{'\\', '\\'}, {'\t', 't'}, {'\n', 'n'}, {'\r', 'r'}};
    for (const char *pair : named) {
        if (c == (unsigned char)pair[0]) {
            esc[0] = '\\';
            esc[1] = pair[1];
            return 2;
        }
    }
    if (c >= 0x20 && c != 0x7f && !control && !(braces && (c == '{' || c == '}'))) {
        esc[0] = (char)c;
        return 1;
    }
    esc[0] = '\\';
    esc[1] = 'x';
    esc[2] = hex[c >> 4];
    esc[3] = hex[c & 15];
    return 4;
}

// The characters of more than one byte in UTF-8 whose bytes are all
// escaped: the C1 controls, which drive a terminal as their one-byte forms
// would, and the bidi controls U+202A to U+202E and U+2066 to U+2069,
// which reorder what it shows. Each is its lead bytes and a range of the
// last.
struct utf8_control {
    unsigned char lead[2];
    int lead_len;
    unsigned char lo, hi;
};

static constexpr utf8_control utf8_controls[] = {
    {{0xc2}, 1, 0x80, 0x9f},
    {{0xe2, 0x80}, 2, 0xaa, 0xae},
    {{0xe2, 0x81}, 2, 0xa6, 0xa9},
};

// The length of the control character at p, or 0.
static int control_at(const unsigned char *p, const unsigned char *end)
{
    for (const utf8_control &u : utf8_controls) {
        int n = u.lead_len;
        if (end - p > n && memcmp(p, u.lead, (size_t)n) == 0 && p[n] >= u.lo && p[n] <= u.hi)
            return n + 1;
    }
    return 0;
}

// The bytes that stand for themselves: all but those escaped always and
// the first bytes of the control characters.
struct plain_bytes {
    bool of[256];
};

static constexpr plain_bytes make_plain_bytes(bool braces)
{
    plain_bytes t{};
    for (int c = 0x20; c < 256; c++)
        t.of[c] = c != 0x7f && c != '\\' && !(braces && (c == '{' || c == '}'));
    for (const utf8_control &u : utf8_controls)
        t.of[u.lead[0]] = false;
    return t;
}

static constexpr plain_bytes plain_in_path = make_plain_bytes(false), plain_in_name = make_plain_bytes(true);

static size_t escape_with(const char *text, size_t len, char *out, size_t cap, bool braces)
{
    const plain_bytes &plain = braces ? plain_in_name : plain_in_path;
    size_t n = 0;
    if (cap == 0)
        return 0;
    const unsigned char *p = (const unsigned char *)text, *end = p + len;
    for (; p < end; p++) {
        // Most bytes stand for themselves: a run of them is copied whole,
        // as far as there is room. Every result line escapes its path.
        const unsigned char *q = p;
        while (q < end && plain.of[*q])
            q++;
        size_t run = (size_t)(q - p), room = cap - 1 - n;
        memcpy(out + n, p, run < room ? run : room);
        if (run > room) {
            n += room;
            break;
        }
        n += run;
        p = q;
        if (p == end)
            break;
        int control = control_at(p, end);
        char esc[12];
        size_t k = escape_byte(p[0], control, braces, esc);
        for (int i = 1; i < control; i++)
            k += escape_byte(*++p, control, braces, esc + k);
        // Cut exactly where the fully escaped text would be cut.
        for (size_t i = 0; i < k; i++) {
            if (n + 1 >= cap) {
                out[n] = '\0';
                return n;
            }
            out[n++] = esc[i];
        }
    }
    out[n] = '\0';
    return n;
}

size_t escape_bytes(const char *text, size_t len, char *out, size_t cap)
{
    return escape_with(text, len, out, cap, false);
}

size_t escape_member_name(const char *name, size_t len, char *out, size_t cap)
{
    return escape_with(name, len, out, cap, true);
}

size_t escape_path(const char *path, char *out, size_t cap)
{
    return escape_bytes(path, strlen(path), out, cap);
}

void out_attach(out_stream &s, int fd, const char *name)
{
    struct stat st;
    int known = fstat(fd, &st) == 0;
    s.fd = fd;
    s.name = name;
    s.regular = known && S_ISREG(st.st_mode);
    s.terminal = isatty(fd);
    s.dev = known ? st.st_dev : 0;
    s.ino = known ? st.st_ino : 0;
    s.failed = 0;
    s.holds_results = 0;
    s.torn = 0;
    s.len = 0;
}

void out_init()
{
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open("/dev/null", O_RDONLY) != fd)
            exit(-1);
    out_attach(streams.out, 1, "standard output");
    out_attach(streams.err, 2, "standard error");
}

out_stream &results_stream()
{
    return streams.log.fd ? streams.log : streams.out;
}

// After a stop, output that cannot be written by then is dropped.
enum { STOP_GRACE_MS = 1000 };

static long long now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// Waits until fd takes a write: 1, or 0 when a stop has come and its grace
// is over. The stop signals are blocked while the flag is tested and let in
// only by ppoll, so one that comes between the test and the wait still
// ends the wait.
static int wait_writable(int fd)
{
    sigset_t stops, old;
    sigemptyset(&stops);
    for (int sig : stop_signals)
        sigaddset(&stops, sig);
    pthread_sigmask(SIG_BLOCK, &stops, &old);
    int ready = 1;
    for (;;) {
        struct timespec left, *timeout = nullptr;
        if (stop_signal) {
            long long now = now_ms();
            if (!streams.stop_deadline)
                streams.stop_deadline = now + STOP_GRACE_MS;
            if (now >= streams.stop_deadline) {
                ready = 0;
                break;
            }
            long long ms = streams.stop_deadline - now;
            left = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000};
            timeout = &left;
        }
        struct pollfd p = {fd, POLLOUT, 0};
        int r = ppoll(&p, 1, timeout, &old);
        if (r > 0 || (r < 0 && errno != EINTR))
            break;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ready;
}

// A write that failed: what waits is dropped and nothing more is written.
// A regular file is cut back to the end of its last whole line, unless
// something was written after our torn one. A closed pipe ends the run, as
// does any failure of the results.
static void fail(out_stream &s, int err)
{
    s.failed = err;
    s.len = 0;
    if (s.regular && s.torn) {
        off_t end = lseek(s.fd, 0, SEEK_CUR);
        struct stat st;
        if (end >= (off_t)s.torn && fstat(s.fd, &st) == 0 && st.st_size == end &&
            ftruncate(s.fd, end - (off_t)s.torn) == 0)
            s.torn = 0;
    }
    if (err == EPIPE && streams.pipe_kills) {
        streams.broken_pipe = 1;
        stop_signal = SIGPIPE;
    } else if (&s == &results_stream()) {
        stop_signal = -1;
    }
}

// Bytes that reached the stream: the lines they end are written whole.
static void written(out_stream &s, const char *p, size_t n)
{
    const char *end = p + n;
    const char *last = (const char *)memrchr(p, '\n', n);
    s.torn = last ? (size_t)(end - last - 1) : s.torn + n;
    if (!s.holds_results)
        return;
    for (const char *q = p; (q = (const char *)memchr(q, '\n', (size_t)(end - q))) != nullptr; q++)
        run_state.total_count++;
}

static void write_out(out_stream &s, const char *p, size_t n)
{
    while (n > 0 && !s.failed) {
        if (!s.regular && !wait_writable(s.fd)) {
            fail(s, EINTR);
            break;
        }
        // Anything but a regular file gets at most PIPE_BUF bytes ending on
        // a line: a pipe takes them at once and whole, so other writers
        // interleave only whole lines, and the write never waits.
        size_t chunk = n;
        if (!s.regular && chunk > PIPE_BUF) {
            const char *nl = (const char *)memrchr(p, '\n', PIPE_BUF);
            chunk = nl ? (size_t)(nl - p) + 1 : PIPE_BUF;
        }
        ssize_t w = write(s.fd, p, chunk);
        if (w > 0) {
            written(s, p, (size_t)w);
            p += w;
            n -= (size_t)w;
        } else if (w == 0 || (errno != EINTR && errno != EAGAIN)) {
            fail(s, w < 0 ? errno : EIO);
        }
    }
}

int out_flush(out_stream &s)
{
    if (s.len && !s.failed)
        write_out(s, s.buf, s.len);
    s.len = 0;
    return s.failed ? -1 : 0;
}

static void put(out_stream &s, const char *text, size_t n, int results)
{
    if (!s.fd || s.failed)
        return;
    // A large text, such as a worker's chunk of result lines, is written
    // from where it lies: copying it costs the one writer of a run.
    bool large = n >= sizeof s.buf / 4;
    if (s.len && (s.holds_results != results || large || n > sizeof s.buf - s.len))
        out_flush(s);
    if (s.failed)
        return;
    s.holds_results = results;
    if (large) {
        write_out(s, text, n);
    } else {
        memcpy(s.buf + s.len, text, n);
        s.len += n;
    }
    if (s.terminal)
        out_flush(s);
}

void out_text(out_stream &s, const char *text, size_t n) { put(s, text, n, 0); }

void out_result(const char *line, size_t n) { put(results_stream(), line, n, 1); }

void out_printf(out_stream &s, const char *fmt, ...)
{
    char text[16384];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (n > 0)
        put(s, text, n < (int)sizeof text ? (size_t)n : sizeof text - 1, 0);
}

// One conversion of a message's format other than %s: its argument, as
// printf's rules give its type, into to (room bytes with the NUL).
// Returns the length printf gives it; %n writes nothing.
static int convert(char *to, size_t room, const char *conv, char c, const char *len, va_list *ap)
{
    bool hh = strcmp(len, "hh") == 0, h = strcmp(len, "h") == 0, l = strcmp(len, "l") == 0;
    bool ll = strcmp(len, "ll") == 0, z = strcmp(len, "z") == 0, j = strcmp(len, "j") == 0;
    bool t = strcmp(len, "t") == 0, L = strcmp(len, "L") == 0;
    switch (c) {
    case 'd':
    case 'i':
        if (ll) return snprintf(to, room, conv, va_arg(*ap, long long));
        if (l) return snprintf(to, room, conv, va_arg(*ap, long));
        if (z) return snprintf(to, room, conv, va_arg(*ap, ssize_t));
        if (j) return snprintf(to, room, conv, va_arg(*ap, intmax_t));
        if (t) return snprintf(to, room, conv, va_arg(*ap, ptrdiff_t));
        if (hh) return snprintf(to, room, conv, (signed char)va_arg(*ap, int));
        if (h) return snprintf(to, room, conv, (short)va_arg(*ap, int));
        return snprintf(to, room, conv, va_arg(*ap, int));
    case 'o':
    case 'u':
    case 'x':
    case 'X':
        if (ll) return snprintf(to, room, conv, va_arg(*ap, unsigned long long));
        if (l) return snprintf(to, room, conv, va_arg(*ap, unsigned long));
        if (z) return snprintf(to, room, conv, va_arg(*ap, size_t));
        if (j) return snprintf(to, room, conv, va_arg(*ap, uintmax_t));
        if (t) return snprintf(to, room, conv, va_arg(*ap, size_t));
        if (hh) return snprintf(to, room, conv, (unsigned char)va_arg(*ap, unsigned));
        if (h) return snprintf(to, room, conv, (unsigned short)va_arg(*ap, unsigned));
        return snprintf(to, room, conv, va_arg(*ap, unsigned));
    case 'c':
        return snprintf(to, room, conv, va_arg(*ap, int));
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
        if (L) return snprintf(to, room, conv, va_arg(*ap, long double));
        return snprintf(to, room, conv, va_arg(*ap, double));
    case 'p':
        return snprintf(to, room, conv, va_arg(*ap, void *));
    case 'n':
        (void)va_arg(*ap, void *);
        return 0;
    }
    return -1;
}

// The format is printf's, checked by the compiler as printf's (see
// output.h); each %s argument is a path and is escaped.
static size_t vformat(char *text, size_t size, const char *fmt, va_list ap)
{
    const size_t cap = size - 1;  // room for a newline after a cut
    size_t n = 0;
    va_list args;
    va_copy(args, ap);
    for (const char *f = fmt; *f && n < cap; f++) {
        if (*f != '%') {
            text[n++] = *f;
            continue;
        }
        if (f[1] == '%') {
            text[n++] = *++f;
            continue;
        }
        // %[flags][width][.precision][length]conversion, a star's value
        // written into the conversion in its place.
        char conv[64], len[3] = "";
        size_t k = 0;
        long long precision = -1;
        conv[k++] = *f++;
        while (*f && strchr("-+ #0'", *f) && k < 8)
            conv[k++] = *f++;
        for (int part = 0; part < 2; part++) {
            if (part == 1) {
                if (*f != '.')
                    break;
                conv[k++] = *f++;
                precision = 0;
            }
            if (*f == '*') {
                int v = va_arg(args, int);
                k += (size_t)snprintf(conv + k, sizeof conv - k - 8, "%d", v);
                if (part == 1)
                    precision = v;
                f++;
            } else {
                long long v = 0;
                while (*f >= '0' && *f <= '9' && k < 40) {
                    v = v * 10 + (*f - '0');
                    conv[k++] = *f++;
                }
                if (part == 1)
                    precision = v;
            }
        }
        for (size_t i = 0; i < 2 && *f && strchr("hlzjtL", *f); i++) {
            len[i] = *f;
            conv[k++] = *f++;
        }
        if (!*f)
            break;
        conv[k++] = *f;
        conv[k] = '\0';
        char *to = text + n;
        size_t room = cap - n;
        if (*f == 's' && len[0]) {
            (void)va_arg(args, const void *);  // a wide string: not a path tarvik has
            continue;
        }
        if (*f == 's') {
            const char *str = va_arg(args, const char *);
            size_t max = precision >= 0 ? (size_t)precision : SIZE_MAX;
            n += escape_bytes(str, strnlen(str, max), to, room + 1);
            continue;
        }
        int w = convert(to, room, conv, *f, len, &args);
        if (w > 0)
            n += (size_t)w < room ? (size_t)w : room - 1;
    }
    va_end(args);
    if (n == cap && text[n - 1] != '\n')
        text[n++] = '\n';
    return n;
}

enum { MESSAGE_MAX = 16384 };

void message(const char *fmt, ...)
{
    char text[MESSAGE_MAX];
    va_list ap;
    va_start(ap, fmt);
    size_t n = vformat(text, sizeof text, fmt, ap);
    va_end(ap);
    out_text(streams.err, text, n);
    out_flush(streams.err);
}

void report_message(report_t &r, const char *fmt, ...)
{
    char text[MESSAGE_MAX];
    va_list ap;
    va_start(ap, fmt);
    size_t n = vformat(text, sizeof text, fmt, ap);
    va_end(ap);
    r.message(r, -1, text, n);
}

void report_message_at(report_t &r, long long pos, const char *fmt, ...)
{
    char text[MESSAGE_MAX];
    va_list ap;
    va_start(ap, fmt);
    size_t n = vformat(text, sizeof text, fmt, ap);
    va_end(ap);
    r.message(r, pos, text, n);
}
