#include "report/result.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "detect/track.h"
#include "run/run_state.h"

int open_logfile()
{
    run_state_t &rs = run_state;
    errno = 0;
    if (!rs.logfilename)
        return 0;
    // The log holds card numbers in the clear: only its owner may read it.
    int fd = open(rs.logfilename, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    FILE *f = fd >= 0 ? fdopen(fd, "a+") : nullptr;
    if (!f) {
        int err = errno;
        if (fd >= 0)
            close(fd);
        fprintf(stderr, "Unable to open logfile %s for writing; errno=%d\n", rs.logfilename, err);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) == 0) {
        rs.log_dev = st.st_dev;
        rs.log_ino = st.st_ino;
    }
    rs.logfilefd = f;
    return 0;
}

size_t escape_path(const char *path, char *out, size_t cap)
{
    static const char hex[] = "0123456789abcdef";
    size_t n = 0;
    if (cap == 0)
        return 0;
    for (const unsigned char *p = (const unsigned char *)path; *p; p++) {
        char esc[4];
        size_t len = 2;
        esc[0] = '\\';
        switch (*p) {
        case '\\': esc[1] = '\\'; break;
        case '\t': esc[1] = 't'; break;
        case '\n': esc[1] = 'n'; break;
        case '\r': esc[1] = 'r'; break;
        default:
            if (*p >= 0x20 && *p != 0x7f) {
                esc[0] = (char)*p;
                len = 1;
            } else {
                esc[1] = 'x';
                esc[2] = hex[*p >> 4];
                esc[3] = hex[*p & 15];
                len = 4;
            }
        }
        // Cut exactly where the fully escaped text would be cut.
        for (size_t i = 0; i < len; i++) {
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

// A result line under construction: each piece is formatted into its own
// 512-byte buffer, then appended while the line stays within 2047 characters.
struct line_t {
    char text[2048];
    size_t used;
};

__attribute__((format(printf, 2, 3))) static void add_piece(line_t &line, const char *fmt, ...)
{
    char piece[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(piece, sizeof piece, fmt, ap);
    va_end(ap);
    size_t room = sizeof line.text - line.used;
    int n = snprintf(line.text + line.used, room, "%s", piece);
    line.used += (size_t)n < room ? (size_t)n : room - 1;
}

// ctime's text without its newline; empty when the time has no text.
static void time_text(time_t t, char *out, size_t cap)
{
    const char *text = ctime(&t);
    snprintf(out, cap, "%s", text ? text : "");
    size_t n = strlen(out);
    if (n > 0)
        out[n - 1] = '\0';
}

void print_result(const char *type, int len, long long offset)
{
    run_state_t &rs = run_state;
    char digits[20] = {0};
    for (int i = 0; i < len; i++)
        digits[i] = (char)('0' + rs.cardbuf[i]);

    line_t line;
    line.text[0] = '\0';
    line.used = 0;
    char name[512];
    escape_path(rs.currfilename, name, sizeof name);

    if (rs.print_filename_only)
        add_piece(line, "%s", name);
    else
        add_piece(line, "%s\t%s\t%s", name, type, digits);
    if (rs.print_byte_offset)
        add_piece(line, "\t%lld", offset);
    if (rs.print_julian_time) {
        char m[64], a[64], c[64];
        time_text(rs.currfile_mtime, m, sizeof m);
        time_text(rs.currfile_atime, a, sizeof a);
        time_text(rs.currfile_ctime, c, sizeof c);
        add_piece(line, "\t%s\t%s\t%s", m, a, c);
    }
    if (rs.print_epoch_time)
        add_piece(line, "\t%lld\t%lld\t%lld", (long long)rs.currfile_mtime, (long long)rs.currfile_atime,
                  (long long)rs.currfile_ctime);
    if (rs.tracksrch) {
        const char *mark = "";
        if (rs.tracktype1 && track1_srch(len))
            mark = "\tTRACK_1";
        if (rs.tracktype2 && track2_srch(len))
            mark = "\tTRACK_2";
        add_piece(line, "%s", mark);
    }

    FILE *out = rs.logfilefd ? rs.logfilefd : stdout;
    if (fprintf(out, "%s\n", line.text) < 0 && !rs.result_errno)
        rs.result_errno = errno;
    rs.total_count++;
    rs.file_hit_count++;
}
