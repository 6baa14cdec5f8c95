// What one scan owns: the file's facts as results report them, the chunk
// and digit window that the detection chain reads, the block being
// scanned and the working storage of the block algorithm and of the file's
// blocks. Scans on different threads each have their own record.
#ifndef TARVIK_SCAN_STATE_H
#define TARVIK_SCAN_STATE_H

#include <setjmp.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <time.h>

#include "detect/card_rules.h"

enum {
    CHUNK_SIZE = 4095,          // bytes the track tests may see around a number
    CHUNKS_PER_BLOCK = 32,      // chunks fetched by one read
    BLOCK_SIZE = CHUNK_SIZE * CHUNKS_PER_BLOCK,
    OVER_READ = 128,            // bytes after a block that the kernels may load
    CARDBUF_SLOTS = MAX_REPORTED_LENGTH + 1,
    STRIDES = (BLOCK_SIZE + 63) / 64,  // 64-byte strides of a block
    TILE_WORDS = 32,                   // words of the joined copy screened together
    TAIL_SIZE = 64,                    // bytes of the block before that --as-written reads again
    DEFERRED = 8,                      // its last bytes, whose numbers are judged with the next block
    JOINED_SIZE = 80 + STRIDES * 64 + 256,
    JOINED_WORDS = JOINED_SIZE / 64 + 2,
};

// A file's facts from its stat: the times its result lines show, and the
// identity and size of the file its scan opens, the size as it opened.
struct file_facts {
    long long currfile_size;
    time_t currfile_atime;
    time_t currfile_mtime;
    time_t currfile_ctime;
    dev_t currfile_dev;
    ino_t currfile_ino;
};

inline file_facts facts_of(const struct stat &st)
{
    return {(long long)st.st_size, st.st_atime, st.st_mtime, st.st_ctime, st.st_dev, st.st_ino};
}

struct scan_state_t {
    // The file, and its hit count, which the one who hands the scan its
    // file sets to 0 (the walk, a worker, a member's or a segment's scan).
    const char *currfilename;
    const char *status_name;     // what the status line shows, or null for currfilename's last part
    bool name_escaped;           // both are shown as they are: a member's path, escaped by its decoder
    file_facts facts;
    long long file_hit_count;
    int result_limit;            // -l, or INT_MAX
    struct report_t *report;     // where the scan reports, or null for direct_report
    // The run's choice of rules (ISSUERS_*) and of reading, --as-written,
    // and the longest number of its rules: the digits a run keeps.
    int issuers;
    int as_written;
    int window;

    // The chunk under examination: tarvik_buf[chunk_start, + chunk_len)
    // holds it, tarvik_index is the position in it of the digit that made
    // the check, and cardbuf holds the candidate's digits.
    alignas(64) unsigned char tarvik_buf[BLOCK_SIZE + OVER_READ];  // the kernels' loads stay in cache lines
    int chunk_start;
    int chunk_len;
    int tarvik_index;
    int cardbuf[CARDBUF_SLOTS];

    // The block being scanned: block_len bytes at block_bytes (tarvik_buf,
    // or a mapping of the file) with OVER_READ readable bytes after them,
    // from file position block_base.
    const uint8_t *block_bytes;
    long long block_base;
    int block_len;
    long long status_next;       // first byte whose status call is still due
    // Only the checks and status calls of the bytes from keep_from, and
    // before keep_until unless it is 0, are made: a segment of a file
    // leaves out those of its neighbours' bytes.
    long long keep_from, keep_until;
    long long result_pos;        // the byte whose checks make the result being written

    // The block without its joining separators, joined[joined_block,
    // joined_len), after the digits it may continue: joined[0] stands for
    // what comes before them, a digit when the run they end is longer, and
    // up to window - 1 of its last digits follow. As written, the block's
    // strides follow one of the tail, the block before's last bytes.
    alignas(64) uint8_t joined[JOINED_SIZE];  // the same
    int joined_len, joined_block;
    // The strides copied, in order (as written, only those where a number
    // may lie, the tail's among them): stride_of[i] is the block's stride
    // that the i-th is, from the block index stride_base.
    int stride_count;
    int stride_base;
    int stride_of[STRIDES + 1];
    int stride_start[STRIDES + 2];      // where each stride's bytes begin in joined
    uint64_t stride_kept[STRIDES + 1];  // which bytes of each stride are in joined
    // Bit j of word w stands for joined[64w + j]: a digit; the first digit
    // of a run; a start that is checked and has 14 digits; N digits from
    // there on (reach[k]: MIN_REPORTED_LENGTH + k).
    uint64_t digit_words[JOINED_WORDS];
    uint64_t run_starts[JOINED_WORDS], checked[JOINED_WORDS];
    uint64_t reach2[JOINED_WORDS], reach4[JOINED_WORDS], reach8[JOINED_WORDS];
    uint64_t reach[LENGTH_COUNT + 1][JOINED_WORDS];

    // --as-written: the last TAIL_SIZE bytes of the block before
    // (tail_len of them, 0 at the start), with room for the kernels' loads,
    // and whether numbers in its last DEFERRED bytes are still to be
    // judged. The status calls of those bytes wait for the next block
    // whatever they hold.
    alignas(64) uint8_t tail[TAIL_SIZE + 128];
    int tail_len;
    int pending;
    // The AVX2 screen's sums of doubled pairs of digits over 1, 2 and 4
    // pairs, for one tile.
    alignas(32) uint8_t pair_sums[64 * TILE_WORDS + 96];
    alignas(32) uint8_t pair_sums2[64 * TILE_WORDS + 64];
    alignas(32) uint8_t pair_sums4[64 * TILE_WORDS + 32];

    // The file's holes, looked for on holes_fd (-1: none are): the blocks
    // that end by data_until are known to hold data.
    int holes_fd;
    long long data_until;

    // The file's mapping: map_len bytes at map_addr from file position
    // map_pos; blocks that end by map_limit may come from it.
    uint8_t *map_addr;
    size_t map_len;
    long long map_pos;
    long long map_limit;
    bool map_tried;              // whether the file was looked at for a mapping
    volatile sig_atomic_t map_reading;  // 1 while a mapped block is scanned, 2 while copied from
    sigjmp_buf map_fault;
};

#endif
