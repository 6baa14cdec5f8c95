// The file scanner. It behaves exactly as if it read 4095-byte chunks and
// stepped through every byte, but takes whole blocks of chunks from the
// file (file_blocks.cpp) and judges a block's candidates all at once with
// the block algorithm (block.h), run by the kernel that suits the
// processor (kernels.cpp).
#include "detect/scanner.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "detect/file_blocks.h"
#include "detect/kernels.h"
#include "detect/steady_path.h"
#include "report/report.h"
#include "base/run_state.h"

void initialize_buffer(scan_state_t &s)
{
    memset(s.cardbuf, 0, sizeof s.cardbuf);
}

static int cannot_open(report_t &r, const char *path)
{
    if (errno == EACCES)
        report_message(r, "tarvik: Unable to open file %s for reading; Permission Denied\n", path);
    else
        report_message(r, "tarvik: Unable to open file %s for reading; errno=%d\n", path, errno);
    return -1;
}

static bool is_file_as(int fd, dev_t dev, ino_t ino, struct stat *st)
{
    return fstat(fd, st) == 0 && S_ISREG(st->st_mode) && st->st_dev == dev && st->st_ino == ino;
}

// Only the regular file that its stat saw is read: a swap since then may
// put a device, a FIFO or a file of somebody else's at the path. Where
// nobody else can change the path's directories it is opened directly,
// and what is not a link is the file its stat saw. Elsewhere, or when
// that open fails, what the path names is held first without being
// opened (O_PATH), so no device's driver is called and no FIFO waited on;
// the file is opened for reading only once it is known, through the held
// descriptor. Where /proc is not mounted, the path is opened again,
// without waiting, and checked.
int open_file(report_t &r, const char *path, file_facts &facts)
{
    dev_t dev = facts.currfile_dev;
    ino_t ino = facts.currfile_ino;
    long long *size = &facts.currfile_size;
    struct stat st;
    if (path_is_steady(path)) {
        int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
        if (fd >= 0 && is_file_as(fd, dev, ino, &st)) {
            *size = st.st_size;
            return fd;
        }
        if (fd >= 0)
            close(fd);
    }
    errno = 0;
    int held = open(path, O_PATH | O_CLOEXEC);
    if (held < 0)
        return cannot_open(r, path);
    bool same = is_file_as(held, dev, ino, &st);
    int fd = same ? reopen(held, O_RDONLY | O_CLOEXEC | O_NOCTTY) : -1;
    if (same && fd < 0 && errno == ENOENT) {
        fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0 && !is_file_as(fd, dev, ino, &st)) {
            close(fd);
            fd = -1;
            same = false;
        }
    }
    int err = errno;
    close(held);
    if (!same) {
        report_message(r, "open_scan_file: %s changed before it could be opened, skipping\n", path);
        return -1;
    }
    if (fd < 0) {
        errno = err;
        return cannot_open(r, path);
    }
    *size = st.st_size;
    return fd;
}

void count_scan(scan_state_t &s, const char *path, const char *shown)
{
    report_t &r = report_of(s);
    r.file_start(r, s, path, shown);
}

// A scan of path begins: it is counted; its record holds the file's facts
// already, and nothing else of the scan before carries over.
static void begin_scan(scan_state_t &s, const char *path, const char *shown)
{
    run_state_t &rs = run_state;
    s.tarvik_index = 0;
    s.currfilename = path;
    s.status_name = shown;
    s.name_escaped = false;
    s.result_limit = rs.limit_file_results > 0 ? rs.limit_file_results : INT_MAX;
    count_scan(s, path, shown);
    initialize_buffer(s);
    s.keep_from = s.keep_until = 0;
    begin_reading(s);
    s.block_base = 0;
    s.status_next = 0;
}

void begin_reading(scan_state_t &s)
{
    run_state_t &rs = run_state;
    s.issuers = rs.issuers;
    s.as_written = rs.as_written;
    s.window = longest_of(issuer_tables[s.issuers]);
    // Nothing before the first byte.
    s.joined[0] = 'x';
    s.joined_block = s.joined_len = 1;
    memset(s.tail, '\n', sizeof s.tail);
    s.tail_len = 0;
    s.pending = 0;
}

int open_scan_file(scan_state_t &s, const char *path)
{
    int fd = open_file(report_of(s), path, s.facts);
    if (fd >= 0)
        begin_scan(s, path, nullptr);
    return fd;
}

int scan_file(scan_state_t &s, const char *path)
{
    int fd = open_scan_file(s, path);
    if (fd < 0)
        return -1;
    scan_file_blocks(s, fd, path);
    close(fd);
    return 0;
}

int scan_open_file(scan_state_t &s, const char *path, int fd)
{
    begin_scan(s, path, nullptr);
    scan_file_blocks(s, fd, path);
    close(fd);
    return 0;
}

void scan_stream_begin(scan_state_t &s, const char *path, const char *shown)
{
    begin_scan(s, path, shown);
    s.name_escaped = true;
    s.file_hit_count = 0;
}

int scan_stream_block(scan_state_t &s, const uint8_t *bytes, int n)
{
    s.block_bytes = bytes;
    int stop = scan_block(s, n);
    s.block_base += n;
    return stop >= 0 || stop_signal;
}

void scan_stream_end(scan_state_t &s)
{
    s.block_bytes = s.tarvik_buf;
    scan_block(s, 0);
}

// Without threads the run scans one file at a time.
static scan_state_t first_scan;

scan_state_t &run_scan() { return first_scan; }

int tarvik(const char *path)
{
    return scan_file(first_scan, path);
}
