// The writer, the run's main thread: it takes the chunks of the batch
// first in line and alone writes, counts and draws the status line, so
// the run's totals are written by one thread. A segment's head is scanned
// again here when what the segment before carries into it matters.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "detect/file_blocks.h"
#include "detect/scanner.h"
#include "discovery/walk.h"
#include "report/output.h"
#include "report/report.h"
#include "report/status.h"
#include "run/pipeline.h"
#include "base/run_state.h"

namespace pipeline {
namespace {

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

}  // namespace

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

namespace {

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
report_t writer_report = sink_report(&writer_sink);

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
    own->facts = wf.file->facts;
    own->report = &writer_report;
    scan_segment(*own, sg);
    sink_flush(&writer_sink);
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

}  // namespace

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
                out_text(streams.err, bytes, r.len);
                out_flush(streams.err);
            }
            break;
        case R_OUT:
            out_text(streams.out, bytes, r.len);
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
            if (stat(path, &st) == 0)
                judge_own_output(direct_report, path, st);
            break;
        }
        case R_FILE_END: {
            file_t *f;
            memcpy(&f, bytes, sizeof f);
            if (rs.print_file_hit_count && f->walked && wf.hits > 0)
                report_hit_count(direct_report, f->path, wf.hits);
            close_file(f);
            wf.file = nullptr;
            break;
        }
        }
    }
}

namespace {

// The workers that wait for a chunk and may take one now, in the order of
// their batches, into wake; returns how many. Called with pool.mu held;
// they are woken once it is let go.
int waiting_for_chunks(worker_t **wake)
{
    size_t left = chunks_left();
    int n = 0;
    for (long long b = pool.written; b < pool.claimed; b++) {
        worker_t &w = pool.workers[(size_t)slot(b).owner];
        if (!w.waits || w.batch != b)
            continue;
        // A worker ahead of the writer is woken only when it may take
        // several chunks: a wake-up costs the writer about as much as
        // writing a chunk.
        size_t takes = b == pool.written ? 1 : WAKE_CHUNKS;
        if (left < chunks_kept(b) + takes)
            break;
        w.waits = false;
        wake[n++] = &w;
        left -= takes;
    }
    return n;
}

}  // namespace

// Gives back the chunks written, then takes the output of the batch being
// written, or learns that all is. Returns false at the end of the run.
bool next_output(chunk_t *&got)
{
    worker_t *wake[MAX_THREADS];
    int woken = 0;
    std::unique_lock<std::mutex> lk(pool.mu);
    if (got) {
        while (chunk_t *c = got) {
            got = c->next;
            c->next = pool.free_chunks;
            pool.free_chunks = c;
            pool.free_count++;
        }
        woken = waiting_for_chunks(wake);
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
                    woken = waiting_for_chunks(wake);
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

}  // namespace pipeline
