// A run on many threads. A walker thread makes the search one thread
// would make, but hands each file it would scan on as a unit of work; the
// units go in batches through a ring, worker threads scan them into the
// batch's output as records, and this thread, the writer, writes the
// records of one batch after another: the same bytes, in the same order,
// as one thread. A large file is cut into segments of whole blocks, each
// a batch of its own, so that workers scan it side by side. Workers with
// nothing to scan list directories ahead of the walker.
//
// Every wait is bounded: the walker by the ring's free batches or by a
// worker reading one directory for it, a worker by its batch's output
// room until that batch is the one being written.
#include "run/threads.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>
#include <vector>

#include "detect/file_blocks.h"
#include "detect/scanner.h"
#include "discovery/archive.h"
#include "discovery/extension.h"
#include "discovery/walk.h"
#include "report/output.h"
#include "report/result.h"
#include "report/sink.h"
#include "report/status.h"
#include "run/run_state.h"

namespace {

enum {
    UNITS = 16,                    // units in one batch
    NAMES = 16384,                 // bytes of paths and notes in one batch
    DEFAULT_CAP = 8,               // threads a run uses at most unless told (more are slower: bench)
    MAX_THREADS = 64,              // threads TARVIK_THREADS may ask for
    SEGMENT_BLOCKS = 16,           // blocks in a segment of a large file, at most
    MAX_SEGMENT_BLOCKS = 1 << 16,  // blocks TARVIK_SEGMENT_BLOCKS may ask for
    RESERVE = 2,                   // chunks that only the batch being written may take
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
    int holes;       // open_holes(fd)
    long long size;  // when it opened
    int walked;  // found by the walk (it gets a -c line), not the start path
    time_t atime, mtime, ctime;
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
    void (*search)();
} pool;

batch_t &slot(long long i) { return pool.ring[(size_t)(i % (long long)pool.ring.size())]; }

// ---- the walker ----

thread_local batch_t *filling;  // the walker's batch, not yet handed on

batch_t *walker_batch()
{
    if (filling)
        return filling;
    std::unique_lock<std::mutex> lk(pool.mu);
    // A full ring is waited on until half of it is free: one wake-up for
    // many batches.
    while (pool.produced - pool.written >= (long long)pool.ring.size() && !pool.stopping) {
        pool.walker_waits = true;
        pool.room.wait(lk);
    }
    if (pool.stopping)
        return nullptr;
    filling = &slot(pool.produced);
    filling->n = 0;
    filling->names_len = 0;
    filling->bytes = 0;
    filling->head = filling->tail = nullptr;
    filling->done = false;
    filling->owner = -1;
    return filling;
}

void hand_on()
{
    if (!filling || filling->n == 0)
        return;
    std::lock_guard<std::mutex> lk(pool.mu);
    pool.produced++;
    pool.waiting = pool.produced - pool.claimed;
    filling = nullptr;
    pool.work.notify_one();
}

unit_t *add_unit(int kind, const char *text, size_t len)
{
    batch_t *b = walker_batch();
    if (b && (b->n == UNITS || b->names_len + len + 1 > NAMES)) {
        hand_on();
        b = walker_batch();
    }
    if (!b)
        return nullptr;
    unit_t &u = b->units[b->n++];
    u.kind = (uint8_t)kind;
    u.text = (uint32_t)b->names_len;
    u.text_len = (uint32_t)len;
    memcpy(b->names + b->names_len, text, len);
    b->names[b->names_len + len] = '\0';
    b->names_len += len + 1;
    return &u;
}

void walker_note(const char *text, size_t len) { add_unit(U_NOTE, text, len); }
void walker_log_check(const char *path) { add_unit(U_LOG_CHECK, path, strlen(path)); }

// How long a segment is, and how many bytes of files a batch takes:
// about as many as make a chunk of output, by what was scanned so far.
long long segment_bytes()
{
    if (pool.fixed_segments)
        return pool.segment_bytes;
    long long made = pool.made.load(std::memory_order_relaxed);
    long long scanned = pool.scanned.load(std::memory_order_relaxed);
    long long blocks = made > 0 ? scanned / BLOCK_SIZE * SINK_SIZE / made : scanned / BLOCK_SIZE;
    long long most = pool.segment_bytes / BLOCK_SIZE;
    return (blocks < 1 ? 1 : blocks > most ? most : blocks) * BLOCK_SIZE;
}

// A listed file's stat costs the walker more than all else it does for the
// file: while the workers have little to take, they make it. A file that a
// worker finds to be large is then scanned in one piece, so while they are
// busy the walker makes it, and can cut a large file into segments.
int walker_defer(const char *path, dev_t dir_dev)
{
    if (pool.waiting.load(std::memory_order_relaxed) * 2 >= (long long)pool.ring.size())
        return 0;
    if (unit_t *u = add_unit(U_LISTED, path, strlen(path))) {
        u->st.st_dev = dir_dev;
        // Its size is not known yet: as large as the files scanned so far.
        long long files = pool.files.load(std::memory_order_relaxed);
        filling->bytes += files > 0 ? pool.scanned.load(std::memory_order_relaxed) / files : 0;
        if (filling->bytes >= segment_bytes())
            hand_on();
    }
    return 1;
}

// A file that one worker scans, in one piece.
static int whole_file(const char *path, size_t len, const struct stat &st, int walked)
{
    if (unit_t *u = add_unit(U_FILE, path, len)) {
        u->st = st;
        u->walked = (uint8_t)walked;
        filling->bytes += st.st_size;
        if (filling->bytes >= segment_bytes())
            hand_on();
    }
    return 1;
}

// A large file is opened here, so that its open is reported in its place,
// and goes on as one batch per segment and a last unit that closes it.
int walker_hand_off(const char *path, const struct stat &st, int walked)
{
    size_t len = strlen(path);
    if (st.st_size <= pool.segment_bytes)
        return whole_file(path, len, st, walked);
    long long size;
    int fd = open_file_as(path, st.st_dev, st.st_ino, &size);
    if (fd < 0)
        return 1;
    // An archive is not cut: its members are scanned as they are decoded.
    if (run_state.decompress && may_hold_members(fd)) {
        close(fd);
        return whole_file(path, len, st, walked);
    }
    file_t *f = new file_t;
    f->fd = fd;
    f->holes = open_holes(fd);
    f->size = size;
    f->walked = walked;
    f->atime = st.st_atime;
    f->mtime = st.st_mtime;
    f->ctime = st.st_ctime;
    f->cancel = false;
    snprintf(f->path, sizeof f->path, "%s", path);
    {
        std::lock_guard<std::mutex> lk(pool.mu);
        pool.open_files.push_back(f);
    }
    hand_on();
    // The last segment reads to the file's end, where it may have grown.
    // Whole segments in a hole go as one, which passes over them at once.
    for (long long at = 0, k = 0; at >= 0; k++) {
        long long next = at + segment_bytes(), data = data_from(f->holes, at);
        if (data >= next)
            next = data >= st.st_size ? -1 : data / BLOCK_SIZE * BLOCK_SIZE;
        else if (next >= st.st_size)
            next = -1;
        unit_t *u = add_unit(U_SEGMENT, "", 0);
        if (!u)
            return 1;  // stopping: the file is left to the end of the run
        u->file = f;
        u->seg = (int)k;
        u->start = at;
        u->end = next;
        hand_on();
        at = next;
    }
    if (unit_t *u = add_unit(U_FILE_END, "", 0))
        u->file = f;
    return 1;
}

int walker_list_ahead(const char *dir, dev_t up_dev)
{
    std::lock_guard<std::mutex> lk(pool.mu);
    for (ahead_t &a : pool.ahead)
        if (a.state == A_FREE) {
            a.state = A_ASKED;
            a.dropped = false;
            a.asked = pool.asked++;
            a.up_dev = up_dev;
            snprintf(a.path, sizeof a.path, "%s", dir);
            pool.work.notify_one();
            return 1;
        }
    return 0;
}

// The listing of dir if a worker has read it whole from the directory the
// walk is entering: the same path, device and inode. One being read is
// waited for; one not yet begun is left to the walk.
int walker_pre_listed(const char *dir, dev_t dev, ino_t ino, listing_t &l)
{
    std::unique_lock<std::mutex> lk(pool.mu);
    for (ahead_t &a : pool.ahead) {
        if (a.state == A_FREE || a.dropped || strcmp(a.path, dir) != 0)
            continue;
        while (a.state == A_READING && !pool.stopping)
            pool.listed.wait(lk);
        if (a.state == A_READING) {
            a.dropped = true;
            return 0;
        }
        int taken = a.state == A_READ && a.dev == dev && a.ino == ino;
        if (taken)
            std::swap(a.l, l);
        a.state = A_FREE;
        return taken;
    }
    return 0;
}

// The walk is done with dir: what was asked for below it is not needed.
void walker_leave_dir(const char *dir)
{
    size_t n = strlen(dir);
    std::lock_guard<std::mutex> lk(pool.mu);
    for (ahead_t &a : pool.ahead)
        if (a.state != A_FREE && strncmp(a.path, dir, n) == 0) {
            if (a.state == A_READING)
                a.dropped = true;
            else
                a.state = A_FREE;
        }
}

void walker_main()
{
    hand_off = walker_hand_off;
    list_ahead = walker_list_ahead;
    pre_listed = walker_pre_listed;
    leave_dir = walker_leave_dir;
    defer_stat = walker_defer;
    log_check = walker_log_check;
    note_hook = walker_note;
    pool.search();
    hand_on();
    std::lock_guard<std::mutex> lk(pool.mu);
    pool.walk_done = true;
    pool.work.notify_all();
    pool.ready.notify_one();
}

// ---- the workers ----

thread_local long long current;      // the worker's batch
thread_local int me;                  // the worker's number
thread_local scan_state_t *own_scan;  // the worker's scan record
thread_local chunk_t *own_chunk;      // what its sink fills, or null
thread_local long long flushed;       // bytes of output its sink handed on
thread_local long long scanned;       // bytes of the files and segments it scanned

void worker_log_check(const char *path) { sink_put(R_LOG_CHECK, 0, -1, path, strlen(path)); }

// A file the worker is to scan, with the facts of its stat.
int worker_scan(const char *path, const struct stat &st, int walked)
{
    scan_state_t &s = *own_scan;
    int fd = open_file_as(path, st.st_dev, st.st_ino, &s.currfile_size);
    if (fd < 0)
        return 1;
    s.currfile_atime = st.st_atime;
    s.currfile_mtime = st.st_mtime;
    s.currfile_ctime = st.st_ctime;
    s.file_hit_count = 0;
    scanned += s.currfile_size;
    // An archive gives its members' counts itself.
    if (search_open_file(s, path, fd, s.currfile_size) == SEARCHED_MEMBERS)
        return 1;
    // A scan cut short by a stop gets no count line.
    if (walked && run_state.print_file_hit_count && s.file_hit_count > 0 && !stop_signal)
        print_hit_count(path, s.file_hit_count);
    return 1;
}

// Chunks that may still be taken: free, or not yet made.
size_t chunks_left() { return pool.free_count + pool.max_chunks - pool.chunks.size(); }

// A chunk for the worker of batch b; the last RESERVE go only to the
// batch being written, whose chunks the writer frees, so that it always
// gets one. Once the run stops, what is put in them is never written.
// Called with pool.mu held.
chunk_t *take_chunk(std::unique_lock<std::mutex> &lk, long long b)
{
    worker_t &w = pool.workers[(size_t)me];
    while (!pool.stopping && chunks_left() <= (b == pool.written ? 0 : (size_t)RESERVE)) {
        w.waits = true;
        w.cv.wait(lk);
        w.waits = false;
    }
    chunk_t *c = pool.free_chunks;
    if (c) {
        pool.free_chunks = c->next;
        pool.free_count--;
    } else {
        c = new chunk_t;
        pool.chunks.push_back(c);
    }
    c->next = nullptr;
    c->len = 0;
    return c;
}

// The workers that wait for a chunk and may take one now, that of the
// batch being written first, into wake; returns how many. Called with
// pool.mu held; they are woken once it is let go.
int waiting_for_chunks(worker_t **wake, int most)
{
    size_t left = chunks_left();
    int n = 0;
    if (left > 0 && pool.written < pool.produced) {
        int owner = slot(pool.written).owner;
        if (owner >= 0 && pool.workers[(size_t)owner].waits) {
            pool.workers[(size_t)owner].waits = false;
            wake[n++] = &pool.workers[(size_t)owner];
            left--;
        }
    }
    for (int i = 0; i < pool.worker_count && n < most && left > RESERVE; i++)
        if (pool.workers[i].waits) {
            pool.workers[i].waits = false;
            wake[n++] = &pool.workers[i];
            left--;
        }
    return n;
}

// The worker's chunk goes on to the writer with its batch's output.
// Called with pool.mu held.
void hand_on_chunk(sink_t *s)
{
    chunk_t *c = own_chunk;
    if (!c || s->len == 0)
        return;
    c->len = s->len;
    batch_t &b = slot(current);
    if (b.tail)
        b.tail->next = c;
    else
        b.head = c;
    b.tail = c;
    own_chunk = nullptr;
    flushed += (long long)s->len;
    s->buf = nullptr;
    s->len = SINK_SIZE;  // full: the next record takes a chunk
    s->results_at = -1;
    if (current == pool.written)
        pool.ready.notify_one();
}

void worker_flush(sink_t *s)
{
    std::unique_lock<std::mutex> lk(pool.mu);
    hand_on_chunk(s);
    if (!own_chunk)
        own_chunk = take_chunk(lk, current);
    s->buf = own_chunk->bytes;
    s->len = 0;
}

void scan_unit(const batch_t &b, const unit_t &u)
{
    scan_state_t &s = *own_scan;
    const char *text = b.names + u.text;
    switch (u.kind) {
    case U_NOTE:
        sink_put(R_ERR, 0, -1, text, u.text_len);
        break;
    case U_LISTED:
        walk_listed_file(text, u.st.st_dev);
        break;
    case U_FILE:
        worker_scan(text, u.st, u.walked);
        break;
    case U_SEGMENT: {
        file_t *f = u.file;
        seg_ref ref = {f, u.seg, u.start};
        sink_put(R_SEG_BEGIN, 0, -1, &ref, sizeof ref);
        if (u.seg == 0)
            count_scan(f->path, nullptr);
        s.currfilename = f->path;
        s.currfile_size = f->size;
        s.currfile_atime = f->atime;
        s.currfile_mtime = f->mtime;
        s.currfile_ctime = f->ctime;
        segment_t sg = {f->fd, f->holes, f->path, u.start, u.end, u.start, 0, u.seg > 0, &f->cancel, {{'x'}, 1},
                        false, u.start};
        if (!f->cancel.load(std::memory_order_relaxed))
            scan_segment(s, sg);
        scanned += sg.reached - u.start;
        sink_put(R_SEG_END, sg.ended, sg.reached, &sg.carry, sizeof sg.carry);
        sink_put(R_UNIT_END, 0, -1, nullptr, 0);
        break;
    }
    case U_FILE_END:
        sink_put(R_FILE_END, 0, -1, &u.file, sizeof u.file);
        break;
    case U_LOG_CHECK:
        worker_log_check(text);
        break;
    }
}

// The directory asked for first, if any.
ahead_t *first_asked()
{
    ahead_t *first = nullptr;
    for (ahead_t &a : pool.ahead)
        if (a.state == A_ASKED && (!first || a.asked < first->asked))
            first = &a;
    return first;
}

// Lists a directory for the walk; what fails here the walk meets and
// reports itself. A mount point, or a directory that became a link to
// another file system, is not opened: the walk decides whether to enter it.
void read_ahead(ahead_t &a)
{
    bool whole = false;
    struct stat st;
    DIR *d = stat(a.path, &st) == 0 && st.st_dev == a.up_dev ? opendir(a.path) : nullptr;
    if (d) {
        if (fstat(dirfd(d), &st) == 0 && st.st_dev == a.up_dev && read_listing(d, a.l) == 1) {
            a.dev = st.st_dev;
            a.ino = st.st_ino;
            whole = true;
        }
        closedir(d);
    }
    std::lock_guard<std::mutex> lk(pool.mu);
    a.state = whole && !a.dropped ? A_READ : a.dropped ? A_FREE : A_FAILED;
    pool.listed.notify_all();
}

// A scan record zeroed, since the kernels read past a short block into its
// buffer. The kernel's fresh pages are zero already: clearing them by hand
// would make every idle worker hold all of its record.
static_assert(std::is_trivially_default_constructible<scan_state_t>::value, "left as the pages give it");
scan_state_t *new_scan_record()
{
    void *p = mmap(nullptr, sizeof(scan_state_t), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    return new (p) scan_state_t;
}

void worker_main()
{
    own_scan = new_scan_record();
    hand_off = worker_scan;
    log_check = worker_log_check;
    static thread_local sink_t out;
    out.buf = nullptr;
    out.len = SINK_SIZE;  // no chunk yet
    out.flush = worker_flush;
    out.head_end = -1;
    out.results_at = -1;
    out.join_results = run_state.limit_file_results <= 0;
    sink = &out;
    for (;;) {
        std::unique_lock<std::mutex> lk(pool.mu);
        ahead_t *a = nullptr;
        while (pool.claimed == pool.produced && !pool.walk_done && !pool.stopping && !(a = first_asked()))
            pool.work.wait(lk);
        if (pool.stopping || (pool.claimed == pool.produced && !a))
            return;
        if (pool.claimed == pool.produced) {
            a->state = A_READING;
            lk.unlock();
            read_ahead(*a);
            continue;
        }
        current = pool.claimed++;
        pool.waiting = pool.produced - pool.claimed;
        batch_t &b = slot(current);
        b.owner = me;
        lk.unlock();
        long long made = flushed + (own_chunk ? (long long)out.len : 0), files = 0;
        scanned = 0;
        for (int i = 0; i < b.n && !pool.stopping; i++) {
            const unit_t &u = b.units[i];
            scan_unit(b, u);
            files += u.kind == U_FILE || u.kind == U_LISTED;
        }
        pool.scanned.fetch_add(scanned, std::memory_order_relaxed);
        pool.files.fetch_add(files, std::memory_order_relaxed);
        lk.lock();
        hand_on_chunk(&out);
        pool.made.fetch_add(flushed - made, std::memory_order_relaxed);
        b.done = true;
        if (current == pool.written)
            pool.ready.notify_one();
    }
}

// The end of a worker: its scan record goes.
void worker_thread(int number)
{
    me = number;
    worker_main();
    munmap(own_scan, sizeof(scan_state_t));
}

// ---- the writer ----

// The large file being written, as far as its written segments tell.
struct {
    file_t *file;
    long long hits;
    bool stopped;        // -l: its last result has been written...
    long long stop_pos;  // ...at this byte, whose other results still come
    bool ended;          // a segment ended the file
    carry_t carry;       // the run the written segments carry on
    bool in_seg;         // the records are a segment's
    bool skip;           // ...and none of them is written
    bool redo;           // ...and those before R_HEAD are made again
    long long seg_start;
    bool redid_whole;
    carry_t redo_carry;
} wf;

char status_path[PATH_CAPACITY + 2];  // the file of the status line
bool status_named;                    // status_path is the name to show as it is

void close_file(file_t *f)
{
    {
        std::lock_guard<std::mutex> lk(pool.mu);
        auto &v = pool.open_files;
        for (size_t i = 0; i < v.size(); i++)
            if (v[i] == f) {
                v[i] = v.back();
                v.pop_back();
                break;
            }
    }
    close(f->fd);
    if (f->holes >= 0)
        close(f->holes);
    delete f;
}

void write_records(const char *p, size_t n);

// The writer's own scans, of the heads of segments, write at once.
void writer_flush(sink_t *s)
{
    size_t n = s->len;
    s->len = 0;
    static char copy[SINK_SIZE];
    memcpy(copy, s->buf, n);
    write_records(copy, n);
}

char writer_buf[SINK_SIZE];
sink_t writer_sink = {writer_buf, 0, writer_flush, -1, -1, 1};

// The records of the segment's head, made again with the run that the
// segment before it carries on.
// A head that ends within the segment is scanned to the end of the chunk
// that holds its last byte and the bytes a number's surroundings reach
// past it, not to the end of its block: chunks lie as they would, and
// nothing of the head sees where the scan stops.
void redo_head(long long head, bool whole)
{
    enum { REACH = TAIL_SIZE };
    long long blocks = (head - wf.seg_start + BLOCK_SIZE - 1) / BLOCK_SIZE;
    long long end = wf.seg_start + blocks * BLOCK_SIZE;
    long long chunks = (head - wf.seg_start + REACH + CHUNK_SIZE - 1) / CHUNK_SIZE;
    if (!whole && wf.seg_start + chunks * CHUNK_SIZE < end)
        end = wf.seg_start + chunks * CHUNK_SIZE;
    segment_t sg = {wf.file->fd, wf.file->holes, wf.file->path, wf.seg_start, end,
                    wf.seg_start, head, false, nullptr, wf.carry, false, 0};
    static scan_state_t *own = new_scan_record();
    own->currfilename = wf.file->path;
    own->currfile_size = wf.file->size;
    own->currfile_atime = wf.file->atime;
    own->currfile_mtime = wf.file->mtime;
    own->currfile_ctime = wf.file->ctime;
    sink = &writer_sink;
    scan_segment(*own, sg);
    sink_flush(&writer_sink);
    sink = nullptr;
    if (whole) {
        wf.redid_whole = true;
        wf.redo_carry = sg.carry;
    }
}

// Whether a record of the segment at byte pos is left out: after a stop
// by -l only the other results of the last byte and status calls up to it
// are written.
bool left_out(int kind, long long pos)
{
    if (!wf.in_seg)
        return false;
    if (wf.skip || wf.redo)
        return true;
    if (wf.stopped && (pos > wf.stop_pos || (pos == wf.stop_pos && kind != R_RESULT && kind != R_STATUS))) {
        wf.skip = true;
        return true;
    }
    return false;
}


void write_records(const char *p, size_t n)
{
    run_state_t &rs = run_state;
    for (size_t at = 0; at < n && !stop_signal;) {
        record_t r;
        memcpy(&r, p + at, sizeof r);
        const char *bytes = p + at + sizeof r;
        at += record_size(r.len);
        switch (r.kind) {
        case R_BEGIN:
            rs.file_count++;
            snprintf(status_path, sizeof status_path, "%.*s", (int)r.len, bytes);
            status_named = r.flag;
            break;
        case R_RESULT:
            if (left_out(r.kind, r.pos))
                break;
            out_result(bytes, r.len);
            rs.trackdatacount += r.tracks;
            if (wf.in_seg && (wf.hits += r.lines) >= rs.limit_file_results && rs.limit_file_results > 0 && !wf.stopped) {
                wf.stopped = true;
                wf.stop_pos = r.pos;
                wf.file->cancel = true;
            }
            break;
        case R_STATUS:
            if (left_out(r.kind, r.pos))
                break;
            if (status_named)
                update_status_named(status_path, r.pos + 2);
            else
                update_status(status_path, r.pos + 2);
            break;
        case R_ERR:
            if (!left_out(r.kind, r.pos)) {
                out_text(rs.err, bytes, r.len);
                out_flush(rs.err);
            }
            break;
        case R_OUT:
            out_text(rs.out, bytes, r.len);
            break;
        case R_SEG_BEGIN: {
            seg_ref ref;
            memcpy(&ref, bytes, sizeof ref);
            if (ref.seg == 0) {
                wf.file = ref.file;
                wf.hits = 0;
                wf.stopped = wf.ended = false;
                wf.carry = {{'x'}, 1};
            }
            wf.in_seg = true;
            wf.seg_start = ref.start;
            wf.skip = wf.stopped || wf.ended;
            wf.redo = !wf.skip && carry_matters(wf.carry);
            wf.redid_whole = false;
            break;
        }
        case R_HEAD:
            if (wf.redo) {
                wf.redo = false;
                redo_head(r.pos, r.flag);
            }
            break;
        case R_SEG_END:
            if (!wf.skip && !wf.stopped) {
                // The file position tells how far its results are out, as
                // the reads of one thread would leave it.
                lseek(wf.file->fd, (off_t)r.pos, SEEK_SET);
                memcpy(&wf.carry, bytes, sizeof wf.carry);
                if (wf.redid_whole)
                    wf.carry = wf.redo_carry;
                if (r.flag) {
                    wf.ended = true;
                    wf.file->cancel = true;
                }
            }
            break;
        case R_UNIT_END:
            wf.in_seg = false;
            break;
        case R_LOG_CHECK: {
            // The log as one thread would find it here: what has been
            // written before has gone the same way through the stream.
            char path[PATH_CAPACITY + 2];
            snprintf(path, sizeof path, "%.*s", (int)r.len, bytes);
            struct stat st;
            if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 || is_allowed_file_type(path))
                break;
            if (is_log_file(st))
                message("We seem to be hitting our log file, so we'll leave this out of the search -> %s\n", path);
            else if (is_output_file(st))
                message("tarvik: %s: input file is also the output\n", path);
            break;
        }
        case R_FILE_END: {
            file_t *f;
            memcpy(&f, bytes, sizeof f);
            if (rs.print_file_hit_count && f->walked && wf.hits > 0)
                print_hit_count(f->path, wf.hits);
            close_file(f);
            wf.file = nullptr;
            break;
        }
        }
    }
}

// Gives back the chunks written, then takes the output of the batch being
// written, or learns that all is. Returns false at the end of the run.
bool next_output(chunk_t *&got)
{
    worker_t *wake[MAX_THREADS];
    int woken = 0;
    std::unique_lock<std::mutex> lk(pool.mu);
    if (got) {
        int freed = 0;
        while (chunk_t *c = got) {
            got = c->next;
            c->next = pool.free_chunks;
            pool.free_chunks = c;
            pool.free_count++;
            freed++;
        }
        woken = waiting_for_chunks(wake, freed);
        if (woken) {
            lk.unlock();
            for (int i = 0; i < woken; i++)
                wake[i]->cv.notify_one();
            woken = 0;
            lk.lock();
        }
    }
    bool room = false, more = false;
    for (;;) {
        if (stop_signal)
            break;
        if (pool.written < pool.produced) {
            batch_t &b = slot(pool.written);
            if (b.head || b.done) {
                got = b.head;
                b.head = b.tail = nullptr;
                if (b.done) {
                    pool.written++;
                    if (pool.walker_waits && (pool.produced - pool.written) * 2 <= (long long)pool.ring.size()) {
                        pool.walker_waits = false;
                        room = true;
                    }
                    woken = waiting_for_chunks(wake, 0);
                }
                more = true;
                break;
            }
        } else if (pool.walk_done) {
            break;
        }
        // Timed, so that a stop signal is seen within a few milliseconds.
        pool.ready.wait_for(lk, std::chrono::milliseconds(5));
    }
    lk.unlock();
    if (room)
        pool.room.notify_one();
    for (int i = 0; i < woken; i++)
        wake[i]->cv.notify_one();
    return more;
}

// The number the variable name gives, from 1 to cap; a value that is none
// is told, and fallback or cap used in its place.
long long positive_env(const char *name, long long fallback, long long cap)
{
    const char *v = getenv(name);
    if (!v)
        return fallback;
    char *end;
    errno = 0;
    long long n = strtoll(v, &end, 10);
    bool huge = errno == ERANGE && n == LLONG_MAX;  // more than any cap
    if (!*v || *end || n < 1 || (errno && !huge)) {
        message("tarvik: %s=%s is not a positive number; using %lld\n", name, v, fallback);
        return fallback;
    }
    if (n > cap) {
        message("tarvik: %s=%s is more than %lld; using %lld\n", name, v, cap, cap);
        return cap;
    }
    return n;
}

}  // namespace

int thread_count()
{
    cpu_set_t set;
    int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    int fallback = cpus < 1 ? 1 : cpus > DEFAULT_CAP ? DEFAULT_CAP : cpus;
    return (int)positive_env("TARVIK_THREADS", fallback, MAX_THREADS);
}

void run_threads(int workers, void (*search)())
{
    pool.search = search;
    pool.fixed_segments = getenv("TARVIK_SEGMENT_BLOCKS") != nullptr;
    pool.segment_bytes = positive_env("TARVIK_SEGMENT_BLOCKS", SEGMENT_BLOCKS, MAX_SEGMENT_BLOCKS) * BLOCK_SIZE;
    pool.scanned = pool.made = pool.files = 0;
    pool.walker_waits = false;
    pool.ring.resize((size_t)(2 * workers + 4));
    pool.workers.reset(new worker_t[(size_t)workers]());
    pool.worker_count = workers;
    pool.max_chunks = (size_t)(3 * workers + RESERVE + 2);
    pool.free_chunks = nullptr;
    pool.free_count = 0;
    pool.produced = pool.claimed = pool.written = 0;
    pool.walk_done = false;
    pool.stopping = false;
    pool.waiting = 0;
    pool.ahead.resize((size_t)workers);
    pool.asked = 0;

    // The stop signals come to this thread alone: the others never have
    // a read or a wait cut short.
    sigset_t stops, old;
    sigemptyset(&stops);
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT})
        sigaddset(&stops, sig);
    pthread_sigmask(SIG_BLOCK, &stops, &old);
    std::vector<std::thread> threads;
    threads.emplace_back(walker_main);
    for (int i = 0; i < workers; i++)
        threads.emplace_back(worker_thread, i);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);

    chunk_t *got = nullptr;
    while (next_output(got))
        for (chunk_t *c = got; c; c = c->next)
            write_records(c->bytes, c->len);

    {
        std::lock_guard<std::mutex> lk(pool.mu);
        pool.stopping = true;
        pool.work.notify_all();
        pool.room.notify_all();
        pool.listed.notify_all();
        for (int i = 0; i < workers; i++)
            pool.workers[(size_t)i].cv.notify_one();
    }
    for (std::thread &t : threads)
        t.join();
    for (chunk_t *c : pool.chunks)
        delete c;
    pool.chunks.clear();
    for (ahead_t &a : pool.ahead)
        free(a.l.bytes);
    pool.ahead.clear();
    // A stop leaves files whose end was not written.
    while (!pool.open_files.empty())
        close_file(pool.open_files.back());
}
