// The walker thread: the search one thread would make, each file it would
// scan, each file left to a worker's stat and each message made a unit of
// the batch it fills. A large file is opened here, in its place in the
// order, and cut into segments of whole blocks, a batch each. Directories
// it will enter are asked to be listed ahead by idle workers.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "detect/file_blocks.h"
#include "detect/scanner.h"
#include "discovery/archive.h"
#include "discovery/walk.h"
#include "report/report.h"
#include "run/pipeline.h"
#include "base/run_state.h"

namespace pipeline {
namespace {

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

// What the walk says goes to the writer in its place, as a unit.
void walker_message(report_t &, long long, const char *text, size_t len) { add_unit(U_NOTE, text, len); }

// Only the writer knows what has been written before the log.
void walker_own_output(walk_visitor_t &, const char *path, const struct stat &)
{
    add_unit(U_LOG_CHECK, path, strlen(path));
}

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
int walker_defer(walk_visitor_t &, const char *path, dev_t dir_dev)
{
    if (pool.waiting.load(std::memory_order_relaxed) * 2 >= (long long)pool.ring.size())
        return 0;
    if (unit_t *u = add_unit(U_LISTED, path, strlen(path))) {
        u->st.st_dev = dir_dev;
        // Its size is not known yet: as large as the files scanned so far,
        // and before any is, a batch of its own, since the first batches
        // would otherwise take a whole batch of large files each.
        long long files = pool.files.load(std::memory_order_relaxed);
        filling->bytes += files > 0 ? pool.scanned.load(std::memory_order_relaxed) / files : segment_bytes();
        if (filling->bytes >= segment_bytes())
            hand_on();
    }
    return 1;
}

// A file that one worker scans, in one piece.
static void whole_file(const char *path, size_t len, const struct stat &st, int walked)
{
    if (unit_t *u = add_unit(U_FILE, path, len)) {
        u->st = st;
        u->walked = (uint8_t)walked;
        filling->bytes += st.st_size;
        if (filling->bytes >= segment_bytes())
            hand_on();
    }
}

// A large file is opened here, so that its open is reported in its place,
// and goes on as one batch per segment and a last unit that closes it.
void walker_hand_off(walk_visitor_t &v, const char *path, const struct stat &st, int walked)
{
    size_t len = strlen(path);
    if (st.st_size <= pool.segment_bytes)
        return whole_file(path, len, st, walked);
    file_facts facts = facts_of(st);
    int fd = open_file(*v.report, path, facts);
    if (fd < 0)
        return;
    // An archive is not cut: its members are scanned as they are decoded.
    if (run_state.decompress && may_hold_members(fd)) {
        close(fd);
        return whole_file(path, len, st, walked);
    }
    file_t *f = new file_t;
    f->fd = fd;
    f->holes = open_holes(fd);
    f->facts = facts;
    f->walked = walked;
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
            return;  // stopping: the file is left to the end of the run
        u->file = f;
        u->seg = (int)k;
        u->start = at;
        u->end = next;
        hand_on();
        at = next;
    }
    if (unit_t *u = add_unit(U_FILE_END, "", 0))
        u->file = f;
}

int walker_list_ahead(walk_visitor_t &, const char *dir, dev_t up_dev)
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
int walker_pre_listed(walk_visitor_t &, const char *dir, dev_t dev, ino_t ino, listing_t &l)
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
void walker_leave_dir(walk_visitor_t &, const char *dir)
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

}  // namespace

void walker_main()
{
    // The walker scans nothing: its report only carries messages.
    report_t report = {nullptr, nullptr, nullptr, walker_message, nullptr, nullptr, nullptr, nullptr};
    walk_visitor_t v = {&report,           walker_hand_off,   walker_defer,    walker_own_output,
                        walker_list_ahead, walker_pre_listed, walker_leave_dir};
    pool.search(v);
    hand_on();
    std::lock_guard<std::mutex> lk(pool.mu);
    pool.walk_done = true;
    pool.work.notify_all();
    pool.ready.notify_one();
}

}  // namespace pipeline
