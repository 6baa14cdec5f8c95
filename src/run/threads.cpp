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

#include <errno.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>

#include <thread>
#include <vector>

#include "report/output.h"
#include "run/pipeline.h"
#include "base/run_state.h"

namespace pipeline {
pool_t pool;
}  // namespace pipeline
using namespace pipeline;

namespace {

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

void run_threads(int workers, void (*search)(walk_visitor_t &v))
{
    pool.search = search;
    pool.fixed_segments = getenv("TARVIK_SEGMENT_BLOCKS") != nullptr;
    pool.segment_bytes = positive_env("TARVIK_SEGMENT_BLOCKS", SEGMENT_BLOCKS, MAX_SEGMENT_BLOCKS) * BLOCK_SIZE;
    pool.scanned = pool.made = pool.files = 0;
    pool.walker_waits = false;
    pool.ring.resize((size_t)(2 * workers + 4));
    pool.workers.reset(new worker_t[(size_t)workers]());
    pool.worker_count = workers;
    // Past DEFAULT_CAP workers the writer limits a run, not the room for
    // output, and more chunks would only hold more memory.
    int capped = workers < DEFAULT_CAP ? workers : DEFAULT_CAP;
    pool.max_chunks = (size_t)(CHUNKS_PER_WORKER * capped + CHUNKS_PAST_CAP * (workers - capped) + RESERVE + 2);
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
