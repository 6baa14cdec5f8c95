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

#include "detect/track.h"
#include "report/output.h"
#include "report/sink.h"
#include "run/run_state.h"

// The kernel's protected_symlinks rule, kept whatever the kernel's setting:
// a link in a sticky directory that anybody may write is followed only
// when the user running tarvik or the directory's owner owns it. Anybody
// could have planted it there, pointing at a file of the runner's.
static int link_is_protected(const char *path, const struct stat &link)
{
    char dir[PATH_MAX];
    const char *slash = strrchr(path, '/');
    if (!slash)
        snprintf(dir, sizeof dir, ".");
    else
        snprintf(dir, sizeof dir, "%.*s", slash == path ? 1 : (int)(slash - path), path);
    struct stat st;
    if (stat(dir, &st) != 0 || !(st.st_mode & S_ISVTX) || !(st.st_mode & S_IWOTH))
        return 0;
    return link.st_uid != geteuid() && link.st_uid != st.st_uid;
}

// Opens the log: a link only when the rule above lets it be followed, any
// other path without following one, so a link put there after the look is
// looked at in turn.
static int open_log(const char *path)
{
    for (int tries = 0; tries < 4; tries++) {
        struct stat link;
        int follow = lstat(path, &link) == 0 && S_ISLNK(link.st_mode);
        if (follow && link_is_protected(path, link)) {
            errno = EACCES;
            return -1;
        }
        errno = 0;
        int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW), 0600);
        if (fd >= 0 || errno != ELOOP || follow)
            return fd;
    }
    return -1;
}

int open_logfile()
{
    run_state_t &rs = run_state;
    errno = 0;
    if (!rs.logfilename)
        return 0;
    // The log holds card numbers in the clear: only its owner may read it.
    int fd = open_log(rs.logfilename);
    if (fd < 0) {
        message("Unable to open logfile %s for writing; errno=%d\n", rs.logfilename, errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 066))
        message("open_logfile: Warning: log file %s has mode %04o; users other than its owner can read or change it\n",
                rs.logfilename, (unsigned)(st.st_mode & 07777));
    out_attach(rs.log, fd, rs.logfilename);
    rs.log_dev = rs.log.dev;
    rs.log_ino = rs.log.ino;
    // The log is standard output itself: the results go there in order
    // with the banner and the summary, which would otherwise overwrite them.
    if (rs.log_ino && rs.log_dev == rs.out.dev && rs.log_ino == rs.out.ino) {
        close(fd);
        rs.log.fd = 0;
        rs.out.name = rs.logfilename;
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

void print_result(scan_state_t &scan, const char *type, int len, long long offset)
{
    run_state_t &rs = run_state;
    char digits[20] = {0};
    for (int i = 0; i < len; i++)
        digits[i] = (char)('0' + scan.cardbuf[i]);
    if (rs.mask)
        memset(digits + MASK_KEEPS_HEAD, '*', (size_t)(len - MASK_KEEPS_HEAD - MASK_KEEPS_TAIL));

    char line_buf[2049];  // the line, its newline and no NUL
    text_t line = {line_buf, 2048, 0};
    char piece_buf[512];
    text_t piece = {piece_buf, sizeof piece_buf, 0};

    piece.len = escape_path(scan.currfilename, piece_buf, sizeof piece_buf);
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
        for (time_t t : {scan.currfile_mtime, scan.currfile_atime, scan.currfile_ctime}) {
            char text[64];
            time_text(t, text, sizeof text);
            put(piece, "\t");
            put(piece, text);
        }
        put(line, piece.buf, piece.len);
    }
    if (rs.print_epoch_time) {
        piece.len = 0;
        for (time_t t : {scan.currfile_mtime, scan.currfile_atime, scan.currfile_ctime}) {
            put(piece, "\t");
            put_number(piece, (long long)t);
        }
        put(line, piece.buf, piece.len);
    }
    const char *mark = "";
    if (rs.tracksrch) {
        if (rs.tracktype1 && track1_srch(scan, len))
            mark = "\tTRACK_1";
        if (rs.tracktype2 && track2_srch(scan, len))
            mark = "\tTRACK_2";
        put(line, mark);
    }
    line_buf[line.len++] = '\n';

    scan.file_hit_count++;
    if (sink) {
        sink_put(R_RESULT, *mark != 0, scan.result_pos, line_buf, line.len);
        return;
    }
    out_result(line_buf, line.len);
}
