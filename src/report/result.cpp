#include "report/result.h"

#include <errno.h>
#include <fcntl.h>
#include <initializer_list>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "report/output.h"
#include "report/report.h"
#include "base/run_state.h"

// The directory that holds path's last name.
static void dir_of(const char *path, char *dir, size_t cap)
{
    const char *slash = strrchr(path, '/');
    if (!slash)
        snprintf(dir, cap, ".");
    else
        snprintf(dir, cap, "%.*s", slash == path ? 1 : (int)(slash - path), path);
}

enum { LOG_LINKS = 8 };  // links followed to the log, at most

// Opens the log as the kernel's protected_symlinks, protected_regular and
// protected_fifos rules would, whatever its settings. In a directory that
// others may write, anybody could have planted what is there: a link is
// followed only when the user running tarvik owns it, or in a sticky
// directory its owner does, and then by what the link itself says, so
// that the target is judged in turn; in a sticky one, a regular file or a
// FIFO that neither owns is refused, since its owner would read every
// line. A new log is created here, and only what was judged is opened.
static int open_log(const char *path, int links)
{
    char dir[PATH_MAX];
    dir_of(path, dir, sizeof dir);
    for (int tries = 0; tries < 4; tries++) {
        struct stat d;
        bool shared = stat(dir, &d) == 0 && (d.st_mode & S_IWOTH);
        bool sticky = shared && (d.st_mode & S_ISVTX);
        uid_t me = geteuid();
        int held = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (held < 0) {
            if (errno != ENOENT)
                return -1;
            int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd >= 0 || errno != EEXIST)
                return fd;
            continue;
        }
        struct stat st;
        if (fstat(held, &st) != 0) {
            close(held);
            return -1;
        }
        bool others = st.st_uid != me && !(sticky && st.st_uid == d.st_uid);
        if (S_ISLNK(st.st_mode)) {
            // /dev/stdout and /dev/fd/N are links of this kind.
            if (!shared) {
                close(held);
                return open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            }
            char target[PATH_MAX], next[PATH_MAX * 2];
            ssize_t n = others ? -1 : readlinkat(held, "", target, sizeof target - 1);
            int err = others ? EACCES : errno;
            close(held);
            if (n < 0 || links >= LOG_LINKS) {
                errno = n < 0 ? err : ELOOP;
                return -1;
            }
            target[n] = '\0';
            if (target[0] == '/')
                snprintf(next, sizeof next, "%s", target);
            else
                snprintf(next, sizeof next, "%s/%s", dir, target);
            return open_log(next, links + 1);
        }
        close(held);
        if (sticky && others && (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) {
            errno = EACCES;
            return -1;
        }
        int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            if (errno == ENOENT || errno == ELOOP)
                continue;  // gone or swapped since it was judged
            return -1;
        }
        struct stat now;
        if (fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
            return fd;
        close(fd);
    }
    errno = EAGAIN;
    return -1;
}

int open_logfile()
{
    run_state_t &rs = run_state;
    errno = 0;
    if (!rs.logfilename)
        return 0;
    // The log holds card numbers in the clear: only its owner may read it.
    int fd = open_log(rs.logfilename, 0);
    if (fd < 0) {
        message("Unable to open logfile %s for writing; errno=%d\n", rs.logfilename, errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 066))
        message("open_logfile: Warning: log file %s has mode %04o; users other than its owner can read or change it\n",
                rs.logfilename, (unsigned)(st.st_mode & 07777));
    out_attach(streams.log, fd, rs.logfilename);
    streams.log_dev = streams.log.dev;
    streams.log_ino = streams.log.ino;
    // The log is standard output itself: the results go there in order
    // with the banner and the summary, which would otherwise overwrite them.
    if (streams.log_ino && streams.log_dev == streams.out.dev && streams.log_ino == streams.out.ino) {
        close(fd);
        streams.log.fd = 0;
        streams.out.name = rs.logfilename;
    }
    return 0;
}

// Text in a fixed buffer: whatever would pass its capacity (a terminating
// NUL's room kept) is dropped. A result line is built from pieces of at most
// 511 characters, appended while the line stays within 2047.
struct text_t {
    char *buf;
    size_t cap, len;
};

static void put(text_t &t, const char *s, size_t n)
{
    if (n > t.cap - 1 - t.len)
        n = t.cap - 1 - t.len;
    memcpy(t.buf + t.len, s, n);
    t.len += n;
}

static void put(text_t &t, const char *s) { put(t, s, strlen(s)); }

static void put_number(text_t &t, long long v)
{
    char digits[24];
    size_t n = 0;
    unsigned long long u = v < 0 ? 0ULL - (unsigned long long)v : (unsigned long long)v;
    do {
        digits[sizeof digits - 1 - n++] = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0)
        digits[sizeof digits - 1 - n++] = '-';
    put(t, digits + sizeof digits - n, n);
}

// ctime's text without its newline; empty when the time has no text.
static void time_text(time_t t, char *out, size_t cap)
{
    char buf[64];  // ctime_r: threads scan side by side
    const char *text = ctime_r(&t, buf);
    snprintf(out, cap, "%s", text ? text : "");
    size_t n = strlen(out);
    if (n > 0)
        out[n - 1] = '\0';
}

// --mask keeps the digits that name the issuer and the last few, as card
// receipts show them; the rest become stars, so the length stays.
enum { MASK_KEEPS_HEAD = 6, MASK_KEEPS_TAIL = 4 };

// A path as result lines show it, escaped into out (cap bytes). Every line
// of a file begins with its path: the thread escapes it once and keeps it
// while the lines are of that path.
static size_t shown_path(const char *path, char *out, size_t cap)
{
    enum { KEPT = 1024 };
    static thread_local struct {
        bool valid;
        char path[KEPT];
        char text[512];
        size_t len;
    } last;
    if (!last.valid || cap != sizeof last.text || strcmp(path, last.path) != 0) {
        size_t n = strlen(path);
        size_t len = escape_path(path, out, cap);
        last.valid = cap == sizeof last.text && n < KEPT;
        if (last.valid) {
            memcpy(last.path, path, n + 1);
            memcpy(last.text, out, len);
            last.len = len;
        }
        return len;
    }
    memcpy(out, last.text, last.len);
    return last.len;
}

size_t format_result(const scan_state_t &scan, const char *type, int len, long long offset, int track, char *line_buf)
{
    run_state_t &rs = run_state;
    char digits[20] = {0};
    for (int i = 0; i < len; i++)
        digits[i] = (char)('0' + scan.cardbuf[i]);
    if (rs.mask)
        memset(digits + MASK_KEEPS_HEAD, '*', (size_t)(len - MASK_KEEPS_HEAD - MASK_KEEPS_TAIL));

    text_t line = {line_buf, RESULT_LINE_MAX - 1, 0};  // room for the newline, no NUL
    char piece_buf[512];
    text_t piece = {piece_buf, sizeof piece_buf, 0};

    if (scan.name_escaped)
        put(piece, scan.currfilename);
    else
        piece.len = shown_path(scan.currfilename, piece_buf, sizeof piece_buf);
    if (!rs.print_filename_only) {
        put(piece, "\t");
        put(piece, type);
        put(piece, "\t");
        put(piece, digits);
    }
    put(line, piece.buf, piece.len);
    if (rs.print_byte_offset) {
        piece.len = 0;
        put(piece, "\t");
        put_number(piece, offset);
        put(line, piece.buf, piece.len);
    }
    if (rs.print_julian_time) {
        piece.len = 0;
        for (time_t t : {scan.facts.currfile_mtime, scan.facts.currfile_atime, scan.facts.currfile_ctime}) {
            char text[64];
            time_text(t, text, sizeof text);
            put(piece, "\t");
            put(piece, text);
        }
        put(line, piece.buf, piece.len);
    }
    if (rs.print_epoch_time) {
        piece.len = 0;
        for (time_t t : {scan.facts.currfile_mtime, scan.facts.currfile_atime, scan.facts.currfile_ctime}) {
            put(piece, "\t");
            put_number(piece, (long long)t);
        }
        put(line, piece.buf, piece.len);
    }
    if (rs.tracksrch)
        put(line, track == TRACK_1 ? "\tTRACK_1" : track == TRACK_2 ? "\tTRACK_2" : "");
    line_buf[line.len++] = '\n';
    return line.len;
}

size_t format_hit_count(const char *shown, long long hits, char *line, size_t cap)
{
    int n = snprintf(line, cap, "%s: %lld hits\n", shown, hits);
    return n < 0 ? 0 : (size_t)n < cap ? (size_t)n : cap - 1;
}
