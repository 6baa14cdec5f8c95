// The blocks of an open file: read, or mapped when the file is large and
// regular, with the recovery from a file that shrinks under its mapping.
#ifndef TARVIK_FILE_BLOCKS_H
#define TARVIK_FILE_BLOCKS_H

#include <atomic>

#include "detect/scan_state.h"

// Opens the file that descriptor fd refers to once more, with flags,
// through /proc/self/fd: the same file, whatever has become of its path.
// -1 with errno ENOENT where /proc is not mounted.
int reopen(int fd, int flags);

// A second descriptor of the open file fd, on which its holes are looked
// for without moving its file position, which tells how far a scan has
// come; -1 when it has no hole of a whole block (by its allocated size).
int open_holes(int fd);

// The first byte of data at or after at in the file open as holes, or its
// end when there is none; at when that is not known.
long long data_from(int holes, long long at);

// Scans the open file fd from its start, block after block, until it ends,
// a read fails (reported on standard error with path), the -l limit is
// reached or a stop signal is set.
void scan_file_blocks(scan_state_t &s, int fd, const char *path);

// The last digits of a run that a block ends in, as the next block takes
// them: a marker (a digit when the run has as many digits as the window or
// more) and up to window - 1 digits. A run that ended leaves the marker
// 'x' alone. As written, the last bytes of the block before instead, when
// the next one's numbers may depend on them (tail_len 0 when not).
struct carry_t {
    unsigned char bytes[MAX_REPORTED_LENGTH + 1];
    int len;
    unsigned char tail[TAIL_SIZE] = {};
    int tail_len = 0;
};

// Whether a segment scanned as if nothing came before it finds what it
// would find after what the carry stands for.
bool carry_matters(const carry_t &c);

// A stretch [start, end) of an open file, end -1 for up to its end, read
// with pread: start is a whole number of blocks from the file's start, so
// chunks lie as in a scan of the whole file.
struct segment_t {
    int fd;
    int holes_fd;                     // open_holes(fd)
    const char *path;
    long long start, end;
    long long keep_from, keep_until;  // the checks and status calls made (keep_until 0: to the end)
    bool find_head;                   // mark the records that depend on the carried run (R_HEAD)
    const std::atomic<bool> *cancel;  // looked at between blocks
    carry_t carry;                    // in: the run carried in; out: the run carried on
    bool ended;                       // out: a short or failed read ended the file here
    long long reached;                // out: the file position the scan came to
};

// Scans a segment into the thread's sink, with the scan's facts as the
// caller set them and a hit count from 0.
void scan_segment(scan_state_t &s, segment_t &sg);

#endif
