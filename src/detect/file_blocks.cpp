// A file's blocks. The first comes from one read of 32 chunks. Past it, a
// large regular file is scanned through mappings of MAP_BLOCKS blocks,
// which spares the kernel's copy to tarvik_buf. A block comes from a
// mapping only with OVER_READ bytes of the file after it, room for the
// vector loads past its end; the rest is read. A file that shrinks under
// its mapping faults, and the faulting block is read instead, so the scan
// ends where reads say the file ends. Whole blocks in a hole of a sparse
// file are not read at all: they stand for zeros, which change nothing.
#include "detect/file_blocks.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "detect/block.h"
#include "detect/byte_class.h"
#include "detect/card_rules.h"
#include "detect/kernels.h"
#include "detect/scanner.h"
#include "report/report.h"
#include "base/run_state.h"

enum {
    MAP_BLOCKS = 16,    // 2 MiB mapped at a time
    HOLE_STEP = 8192,   // blocks of a hole passed over between looks at a stop
};

int reopen(int fd, int flags)
{
    // The directory of this process's descriptors, looked up once.
    static const int fds = open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
    char name[16];
    snprintf(name, sizeof name, "%d", fd);
    if (fds < 0) {
        errno = ENOENT;
        return -1;
    }
    return openat(fds, name, flags);
}

// The scan on this thread whose mapping a fault may hit.
static thread_local scan_state_t *mapped_scan __attribute__((tls_model("initial-exec")));

static void on_map_fault(int sig)
{
    scan_state_t *s = mapped_scan;
    if (s && s->map_reading)
        siglongjmp(s->map_fault, s->map_reading);
    // Not ours: the fault has its own effect when it comes again.
    signal(sig, SIG_DFL);
}

// Once for the process; false when the handler cannot be set, and then
// files are read.
static bool handle_map_faults()
{
    // SA_NODEFER: a jump out of the handler leaves SIGBUS unblocked.
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_map_fault;
    sa.sa_flags = SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    return sigaction(SIGBUS, &sa, NULL) == 0;
}

static void unmap_blocks(scan_state_t &s)
{
    if (s.map_addr)
        munmap(s.map_addr, s.map_len);
    s.map_addr = NULL;
}

// Maps the file's next MAP_BLOCKS blocks from block_base, or as many as
// there are; if it cannot, the file is read.
static void map_blocks(scan_state_t &s, int fd)
{
    static const bool handled = handle_map_faults();
    if (!handled) {
        s.map_limit = 0;
        return;
    }
    unmap_blocks(s);
    static const long long page = sysconf(_SC_PAGESIZE);
    long long at = s.block_base / page * page, len = s.map_limit + OVER_READ - at;
    if (len > MAP_BLOCKS * BLOCK_SIZE + page + OVER_READ)
        len = MAP_BLOCKS * BLOCK_SIZE + page + OVER_READ;
    void *m = mmap(NULL, (size_t)len, PROT_READ, MAP_SHARED, fd, (off_t)at);
    if (m == MAP_FAILED) {
        s.map_limit = 0;
        return;
    }
    madvise(m, (size_t)len, MADV_SEQUENTIAL);
    s.map_addr = (uint8_t *)m;
    s.map_len = (size_t)len;
    s.map_pos = at;
}

// Fills tarvik_buf with up to want bytes of the block at block_base, read
// from the file position, or with pread when at is set, so chunks stay
// 4095 bytes long whatever the reads return. *err is set when a read fails.
static int fill_block(scan_state_t &s, int fd, int *err, bool at = false, int want = BLOCK_SIZE)
{
    int n = 0;
    while (n < want) {
        size_t left = (size_t)(want - n);
        ssize_t r = at ? pread(fd, s.tarvik_buf + n, left, (off_t)(s.block_base + n))
                       : read(fd, s.tarvik_buf + n, left);
        if (r > 0) {
            n += (int)r;
            // Where the file ended when it opened, a short read needs no
            // second one to say so; a file that told no size (/proc) is
            // read until a read gives nothing.
            if (n < want && s.facts.currfile_size > 0 && s.block_base + n >= s.facts.currfile_size)
                break;
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            *err = errno;
        break;
    }
    return n;
}

int open_holes(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (long long)st.st_blocks * 512 + BLOCK_SIZE > st.st_size)
        return -1;
    return reopen(fd, O_RDONLY | O_CLOEXEC | O_NOCTTY);
}

long long data_from(int holes, long long at)
{
    if (holes < 0)
        return at;
    off_t data = lseek(holes, (off_t)at, SEEK_DATA);
    if (data < 0 && errno == ENXIO)
        data = lseek(holes, 0, SEEK_END);  // a hole to the end
    return data < at ? at : (long long)data;
}

// How many whole blocks from block_base on, and before end unless it is
// -1, lie in a hole; 0 when the block there holds data.
static long long hole_blocks(scan_state_t &s, long long end)
{
    long long at = s.block_base;
    // A count already at the limit ends the scan after the block's first
    // byte, which is read for it. As written, numbers that end in the last
    // bytes before the hole are judged with its first block, read.
    if (s.holes_fd < 0 || at + BLOCK_SIZE <= s.data_until || s.file_hit_count >= s.result_limit || s.pending)
        return 0;
    long long data = data_from(s.holes_fd, at);
    if (data < at + BLOCK_SIZE) {
        off_t hole = lseek(s.holes_fd, (off_t)data, SEEK_HOLE);
        s.data_until = hole < 0 ? LLONG_MAX : (long long)hole;
        return 0;
    }
    if (end >= 0 && end < data)
        data = end;
    return (data - at) / BLOCK_SIZE;
}

// Blocks of zeros are scanned by their status calls alone: NUL is a
// separator, so a run goes on across them as if they were not there, and
// they make no check. As written they end runs, and are what the next
// block's reading has before it; the status calls of their last bytes wait
// for it, as after any whole block. At most HOLE_STEP of them at a time.
static void pass_over(scan_state_t &s, long long blocks)
{
    long long end = s.block_base + (blocks < HOLE_STEP ? blocks : (long long)HOLE_STEP) * BLOCK_SIZE;
    if (run_state.newstatus)
        status_upto(s, end - 1 - (s.as_written ? DEFERRED : 0));
    if (s.as_written) {
        memset(s.tail, 0, TAIL_SIZE);
        s.tail_len = TAIL_SIZE;
    }
    s.block_base = end;
}

// Makes the block at block_base ready in block_bytes; returns its length.
// *err is set when a read fails.
static int next_block(scan_state_t &s, int fd, int *err)
{
    long long end = s.block_base + BLOCK_SIZE;
    if (end <= s.map_limit &&
        !(s.map_addr && s.block_base >= s.map_pos && end + OVER_READ <= s.map_pos + (long long)s.map_len))
        map_blocks(s, fd);
    if (end <= s.map_limit) {
        s.block_bytes = s.map_addr + (s.block_base - s.map_pos);
        // The file position stays where reads would leave it, for whoever
        // watches the scan's progress.
        lseek(fd, (off_t)end, SEEK_SET);
        return BLOCK_SIZE;
    }
    unmap_blocks(s);
    s.block_bytes = s.tarvik_buf;
    return fill_block(s, fd, err);
}

// The blocks of the open file fd from block_base on.
static void read_blocks(scan_state_t &s, int fd, const char *path)
{
    for (;;) {
        if (stop_signal)
            break;
        if (long long holes = hole_blocks(s, -1)) {
            pass_over(s, holes);
            lseek(fd, (off_t)s.block_base, SEEK_SET);
            continue;
        }
        int err = 0;
        errno = 0;
        int n = next_block(s, fd, &err);
        if (n == 0)
            scan_block(s, 0);
        if (n > 0) {
            s.map_reading = s.block_bytes != s.tarvik_buf;
            int stop = scan_block(s, n);
            s.map_reading = 0;
            if (stop >= 0)
                break;
            // Past the first block read, a large regular file may be
            // mapped; not when threads scan: mappings on many threads
            // contend for the process's map, where reads do not.
            if (!s.map_tried && n == BLOCK_SIZE && run_state.workers <= 1) {
                posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
                struct stat st;
                if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
                    s.map_limit = (long long)st.st_size - OVER_READ;
            }
            s.map_tried = true;
            s.block_base += n;
        }
        if (err)
            report_message(report_of(s), "tarvik: Error reading file %s; errno=%d\n", path, err);
        if (n < BLOCK_SIZE)
            break;
    }
}

void scan_file_blocks(scan_state_t &s, int fd, const char *path)
{
    s.map_limit = 0;
    s.map_tried = false;
    s.map_addr = NULL;
    // A file of one block has no whole block in a hole.
    s.holes_fd = s.facts.currfile_size > BLOCK_SIZE ? open_holes(fd) : -1;
    s.data_until = 0;
    // A fault in a mapping: reads take over at the block being scanned
    // (1), or, once the block's results are out, the file ends (2).
    int fault = sigsetjmp(s.map_fault, 0);
    s.map_reading = 0;
    if (fault == 1) {
        s.map_limit = 0;
        lseek(fd, (off_t)s.block_base, SEEK_SET);
    }
    if (fault != 2) {
        mapped_scan = &s;
        read_blocks(s, fd, path);
    }
    mapped_scan = NULL;
    unmap_blocks(s);
    if (s.holes_fd >= 0)
        close(s.holes_fd);
}

// As written, a byte that no number's bytes or the bytes it looks at
// reach across: neither digit, letter, separator nor NUL, and not the
// track 1 start sentinel.
static bool shields(unsigned char c) { return written_classes.of[c] == 0 && c != TRACK1_START[0]; }

// Where the run carried into a segment stops mattering, looked for in the
// n bytes at block_base: at its first breaking byte, or after its
// window-th digit, since every check from there on is the same whatever
// came before. As written, after the first byte that shields, unless it
// lies among the last bytes of a whole block, whose numbers are judged
// with the next one. -1 when it lies beyond these bytes.
static long long head_end_in(const scan_state_t &s, int n, int *digits)
{
    for (int j = 0; j < n; j++) {
        if (s.as_written) {
            if (n == BLOCK_SIZE && j + 1 > n - DEFERRED)
                break;
            if (shields(s.block_bytes[j]))
                return s.block_base + j + 1;
            continue;
        }
        int c = byte_classes.of[s.block_bytes[j]];
        if (c == BREAK)
            return s.block_base + j;
        if (c == DIGIT && ++*digits == s.window)
            return s.block_base + j + 1;
    }
    return -1;
}

bool carry_matters(const carry_t &c) { return c.len > 1 || c.tail_len > 0; }

// As written, whether the next segment's numbers may depend on the tail:
// unless no number of it waits to be judged and its last byte shields.
static bool tail_matters(const scan_state_t &s)
{
    return tail_waits(s) || !shields(s.tail[TAIL_SIZE - 1]);
}

// Ends the head of the segment's records if that is still due: at head,
// or, when the whole segment depends on the carried run, at the end of
// what was scanned.
static void end_head(const scan_state_t &s, long long head)
{
    report_t &r = report_of(s);
    r.head_ends(r, head < 0 ? s.block_base : head, head < 0);
}

void scan_segment(scan_state_t &s, segment_t &sg)
{
    report_t &r = report_of(s);
    begin_reading(s);
    memcpy(s.joined, sg.carry.bytes, (size_t)sg.carry.len);
    s.joined_block = s.joined_len = sg.carry.len;
    memcpy(s.tail, sg.carry.tail, TAIL_SIZE);
    s.tail_len = sg.carry.tail_len;
    s.pending = s.tail_len > 0 && tail_waits(s);
    // As written, the numbers and status calls of the last bytes of the
    // segment before are this one's.
    int before = s.as_written && sg.start > 0 ? DEFERRED : 0;
    s.block_base = sg.start;
    s.status_next = sg.start - before;
    s.keep_from = sg.keep_from - before;
    s.keep_until = sg.keep_until;
    s.file_hit_count = 0;
    s.result_limit = run_state.limit_file_results > 0 ? run_state.limit_file_results : INT_MAX;
    s.map_addr = NULL;
    s.map_reading = 0;
    s.holes_fd = sg.holes_fd;
    s.data_until = 0;
    s.block_bytes = s.tarvik_buf;
    sg.ended = false;
    long long head = -1;
    int digits = 0;
    if (sg.find_head)
        r.head_from(r, LLONG_MAX);
    for (;;) {
        if (stop_signal || (sg.cancel && sg.cancel->load(std::memory_order_relaxed)))
            break;
        long long want = BLOCK_SIZE;
        if (sg.end >= 0 && sg.end - s.block_base < want)
            want = sg.end - s.block_base;
        if (want <= 0)
            break;
        if (long long holes = hole_blocks(s, sg.end)) {
            pass_over(s, holes);
            continue;
        }
        int err = 0;
        int n = fill_block(s, sg.fd, &err, true, (int)want);
        if (n == 0)
            scan_block(s, 0);
        if (n > 0) {
            if (sg.find_head && head < 0 && (head = head_end_in(s, n, &digits)) >= 0)
                r.head_from(r, head);
            if (scan_block(s, n) >= 0)
                break;
            s.block_base += n;
        }
        if (err) {
            if (sg.find_head)
                end_head(s, head);
            report_message_at(r, LLONG_MAX - 1, "tarvik: Error reading file %s; errno=%d\n", sg.path, err);
        }
        if (n < want) {
            sg.ended = true;
            break;
        }
    }
    if (sg.find_head)
        end_head(s, head);
    memcpy(sg.carry.bytes, s.joined, (size_t)s.joined_block);
    sg.carry.len = s.as_written ? 1 : s.joined_block;
    memcpy(sg.carry.tail, s.tail, TAIL_SIZE);
    sg.carry.tail_len = s.as_written && s.tail_len > 0 && tail_matters(s) ? TAIL_SIZE : 0;
    sg.reached = s.block_base;
    s.keep_from = s.keep_until = 0;
}
