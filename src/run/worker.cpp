// A worker thread: it takes whole batches in order and scans each unit
// with its own scan record, its output going through its sink into chunks
// that it hands on to the batch; with nothing to scan, it lists a
// directory ahead of the walk.
#include <dirent.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <new>
#include <type_traits>

#include "detect/file_blocks.h"
#include "detect/scanner.h"
#include "discovery/archive.h"
#include "discovery/walk.h"
#include "report/report.h"
#include "run/pipeline.h"
#include "base/run_state.h"

namespace pipeline {
namespace {

thread_local long long current;      // the worker's batch
thread_local int me;                  // the worker's number
thread_local scan_state_t *own_scan;  // the worker's scan record
thread_local chunk_t *own_chunk;      // what its sink fills, or null
thread_local long long flushed;       // bytes of output its sink handed on
thread_local long long scanned;       // bytes of the files and segments it scanned

// Only the writer knows what has been written before the log.
void worker_own_output(walk_visitor_t &v, const char *path, const struct stat &)
{
    sink_put(v.report->sink, R_LOG_CHECK, 0, -1, path, strlen(path));
}

// A file the worker is to scan, with the facts of its stat.
void worker_scan(walk_visitor_t &v, const char *path, const struct stat &st, int walked)
{
    scan_state_t &s = *own_scan;
    s.facts = facts_of(st);
    int fd = open_file(*v.report, path, s.facts);
    if (fd < 0)
        return;
    s.file_hit_count = 0;
    scanned += s.facts.currfile_size;
    // An archive gives its members' counts itself.
    if (search_open_file(s, path, fd, s.facts.currfile_size) == SEARCHED_MEMBERS)
        return;
    // A scan cut short by a stop gets no count line.
    if (walked && run_state.print_file_hit_count && s.file_hit_count > 0 && !stop_signal)
        report_hit_count(*v.report, path, s.file_hit_count);
}

// A chunk for the worker of batch b, unless the batches before it need
// those left: the chunks go to the output written first, and the batch
// being written, whose chunks the writer frees, always gets one. Once the
// run stops, what is put in them is never written. Called with pool.mu
// held.
chunk_t *take_chunk(std::unique_lock<std::mutex> &lk, long long b)
{
    worker_t &w = pool.workers[(size_t)me];
    while (!pool.stopping && chunks_left() <= chunks_kept(b)) {
        w.waits = true;
        w.batch = b;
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

void scan_unit(walk_visitor_t &v, const batch_t &b, const unit_t &u)
{
    scan_state_t &s = *own_scan;
    sink_t *out = v.report->sink;
    const char *text = b.names + u.text;
    switch (u.kind) {
    case U_NOTE:
        sink_put(out, R_ERR, 0, -1, text, u.text_len);
        break;
    case U_LISTED:
        walk_listed_file(v, text, u.st.st_dev);
        break;
    case U_FILE:
        worker_scan(v, text, u.st, u.walked);
        break;
    case U_SEGMENT: {
        file_t *f = u.file;
        seg_ref ref = {f, u.seg, u.start};
        sink_put(out, R_SEG_BEGIN, 0, -1, &ref, sizeof ref);
        if (u.seg == 0)
            count_scan(s, f->path, nullptr);
        s.currfilename = f->path;
        s.facts = f->facts;
        segment_t sg = {f->fd, f->holes, f->path, u.start, u.end, u.start, 0, u.seg > 0, &f->cancel, {{'x'}, 1},
                        false, u.start};
        if (!f->cancel.load(std::memory_order_relaxed))
            scan_segment(s, sg);
        scanned += sg.reached - u.start;
        sink_put(out, R_SEG_END, sg.ended, sg.reached, &sg.carry, sizeof sg.carry);
        sink_put(out, R_UNIT_END, 0, -1, nullptr, 0);
        break;
    }
    case U_FILE_END:
        sink_put(out, R_FILE_END, 0, -1, &u.file, sizeof u.file);
        break;
    case U_LOG_CHECK:
        sink_put(out, R_LOG_CHECK, 0, -1, text, u.text_len);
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

}  // namespace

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

namespace {

void worker_main()
{
    own_scan = new_scan_record();
    sink_t out;
    out.buf = nullptr;
    out.len = SINK_SIZE;  // no chunk yet
    out.flush = worker_flush;
    out.head_end = -1;
    out.results_at = -1;
    out.join_results = run_state.limit_file_results <= 0;
    report_t report = sink_report(&out);
    own_scan->report = &report;
    // What the walk would do with a listed file, done here through the
    // worker's report; a file found is scanned here.
    walk_visitor_t v = {&report,       worker_scan,     none_listed, worker_own_output,
                        no_list_ahead, none_pre_listed, no_leave_dir};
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
            scan_unit(v, b, u);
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

}  // namespace

// The end of a worker: its scan record goes.
void worker_thread(int number)
{
    me = number;
    worker_main();
    munmap(own_scan, sizeof(scan_state_t));
}

}  // namespace pipeline
