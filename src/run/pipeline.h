// What the threads of a run share: the ring of batches that the walker
// fills and the workers take, the units of a batch, the pool of output
// chunks, the large files open while their segments are scanned, and the
// directories listed ahead of the walk. Everything in pool is guarded by
// pool.mu but the atomics; see threads.cpp for who does what.
#ifndef TARVIK_PIPELINE_H
#define TARVIK_PIPELINE_H

#include <stdint.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "detect/scan_state.h"
#include "discovery/walk.h"
#include "report/sink.h"

namespace pipeline {

enum {
    UNITS = 16,                    // units in one batch
    NAMES = 16384,                 // bytes of paths and notes in one batch
    DEFAULT_CAP = 8,               // threads a run uses at most unless told (more are slower: bench)
    MAX_THREADS = 64,              // threads TARVIK_THREADS may ask for
    SEGMENT_BLOCKS = 16,           // blocks in a segment of a large file, at most
    MAX_SEGMENT_BLOCKS = 1 << 16,  // blocks TARVIK_SEGMENT_BLOCKS may ask for
    CHUNKS_PER_WORKER = 8,         // output chunks in the pool for each of the first DEFAULT_CAP workers
    CHUNKS_PAST_CAP = 3,           // ...and for each worker past them
    RESERVE = 2,                   // chunks each batch leaves free for the one after the one before it
    WAKE_CHUNKS = 4,               // free chunks that wake a worker ahead of the writer
};

// Output on its way to the writer: a worker fills a chunk with records
// and hands it on whole.
struct chunk_t {
    chunk_t *next;
    size_t len;
    char bytes[SINK_SIZE];
};

// A large file, open while its segments are scanned.
struct file_t {
    int fd;
    int holes;          // open_holes(fd)
    file_facts facts;   // its size as it opened
    int walked;  // found by the walk (it gets a -c line), not the start path
    std::atomic<bool> cancel;  // its end is known: later segments need not be scanned
    char path[PATH_CAPACITY + 2];
};

enum unit_kind : uint8_t { U_NOTE, U_LISTED, U_FILE, U_SEGMENT, U_FILE_END, U_LOG_CHECK };

struct unit_t {
    uint8_t kind, walked;
    uint32_t text, text_len;  // in the batch's names: the note, or the file's path
    struct stat st;           // U_FILE; U_LISTED: st_dev, its directory's
    file_t *file;             // U_SEGMENT, U_FILE_END
    int seg;
    long long start, end;     // U_SEGMENT: end -1 for up to the file's end
};

struct batch_t {
    int n;
    size_t names_len;
    long long bytes;  // of the files its units scan, as far as known
    unit_t units[UNITS];
    char names[NAMES];
    // Guarded by pool.mu.
    chunk_t *head, *tail;  // output handed on and not yet taken by the writer
    bool done;
    int owner;             // the worker that took it, or -1
};

// A worker's own wait for a chunk: the writer wakes the one it needs.
struct worker_t {
    std::condition_variable cv;
    bool waits;
    long long batch;  // what it waits with
};

// A directory that a worker lists ahead of the walk while it has no file
// to scan. The walk asks for the subdirectories of those it lists, in the
// order it will enter them, while there are free slots.
enum ahead_state : uint8_t { A_FREE, A_ASKED, A_READING, A_READ, A_FAILED };

struct ahead_t {
    uint8_t state;
    bool dropped;     // the walk went past it while it was being read
    long long asked;  // the order in which it was asked for
    dev_t up_dev;     // its parent's device: it is read only when on that one
    dev_t dev;
    ino_t ino;
    listing_t l;
    char path[PATH_CAPACITY + 2];
};

// What R_SEG_BEGIN carries.
struct seg_ref {
    file_t *file;
    int seg;
    long long start;
};

struct pool_t {
    std::mutex mu;
    std::condition_variable work;    // a batch to claim, or the end
    std::condition_variable room;    // half the ring free for the walker
    bool walker_waits;
    std::condition_variable ready;   // output or the end for the writer
    std::condition_variable listed;  // a directory read ahead
    std::vector<batch_t> ring;
    long long produced, claimed, written;  // batches handed on, taken by workers, written
    std::atomic<long long> waiting;        // batches handed on and not yet taken
    bool walk_done;
    std::atomic<bool> stopping;
    long long segment_bytes;  // the longest segment
    bool fixed_segments;      // TARVIK_SEGMENT_BLOCKS: every segment that long
    // Bytes scanned and output made so far, which tell how long a segment
    // may be for its output to fit a chunk.
    std::atomic<long long> scanned, made, files;
    // The chunks: those made so far, at most max_chunks, and those free.
    std::vector<chunk_t *> chunks;
    size_t max_chunks;
    chunk_t *free_chunks;
    size_t free_count;
    std::unique_ptr<worker_t[]> workers;
    int worker_count;
    std::vector<file_t *> open_files;  // large files not yet written to their end
    std::vector<ahead_t> ahead;        // directories to list ahead of the walk
    long long asked;                   // directories asked for so far
    void (*search)(walk_visitor_t &v);
};

extern pool_t pool;

inline batch_t &slot(long long i) { return pool.ring[(size_t)(i % (long long)pool.ring.size())]; }

// Chunks that may still be taken: free, or not yet made. Called with
// pool.mu held.
inline size_t chunks_left() { return pool.free_count + pool.max_chunks - pool.chunks.size(); }

// The free chunks that batch b leaves to the batches before it, which are
// written first: RESERVE for each. The batch being written takes the last.
inline size_t chunks_kept(long long b) { return (size_t)(b - pool.written) * RESERVE; }

// walker.cpp: the walk on its thread, its files and notes made units.
void walker_main();

// worker.cpp: a worker's life, numbered from 0; a zeroed scan record.
void worker_thread(int number);
scan_state_t *new_scan_record();

// writer.cpp: the output of the batch being written, taken in order, its
// records written; a large file closed once its last segment is written.
bool next_output(chunk_t *&got);
void write_records(const char *p, size_t n);
void close_file(file_t *f);

}  // namespace pipeline

#endif
