// The streams a level's bytes come from: the file on disk, the current
// member of the level above, or a compression's decoded bytes.
#include "discovery/unpack.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "discovery/compressed.h"

static void set_failed(feed *f, bool above, const char *why)
{
    f->failed = true;
    f->failed_above = above;
    snprintf(f->why, sizeof f->why, "%s", why);
}

// The bytes after head: at most max of them at *p; 0 at the end, -1 when
// the stream failed.
static long source_pull(feed *f, const unsigned char **p, size_t max)
{
    unpack *u = f->lv->u;
    if (f->failed || u->ended)
        return -1;
    if (max == 0)
        return 0;
    switch (f->kind) {
    case F_FILE: {
        size_t want = max < (size_t)READ_SIZE ? max : (size_t)READ_SIZE;
        for (;;) {
            ssize_t n = read(f->fd, u->filebuf, want);
            if (n >= 0) {
                *p = u->filebuf;
                return (long)n;
            }
            if (errno != EINTR) {
                set_failed(f, false, strerror(errno));
                return -1;
            }
        }
    }
    case F_MEMBER: {
        level *up = f->lv->up;
        size_t n = member_piece(up, p, max);
        if (n == 0 && (up->state == MEMBER_FAILED || up->state == MEMBER_CUT || u->ended)) {
            set_failed(f, true, up->reason);
            return -1;
        }
        return (long)n;
    }
    default: {
        long n = dz_read(f->dz, f->out, max < (size_t)STAGE_OUT ? max : (size_t)STAGE_OUT);
        if (n < 0) {
            bool above = dz_input_failed(f->dz) && f->below->failed_above;
            set_failed(f, above, dz_input_failed(f->dz) && f->below->why[0] ? f->below->why : dz_reason(f->dz));
            return -1;
        }
        // What a compression decodes counts against the file's limit.
        n = (long)expand(u, n);
        *p = f->out;
        return n;
    }
    }
}

// The stream's next bytes: its head again, then the rest.
long pull(feed *f, const unsigned char **p, size_t max)
{
    if (f->kind == F_FILE)
        return source_pull(f, p, max);
    if (f->head_at < f->head_len) {
        size_t n = f->head_len - f->head_at < max ? f->head_len - f->head_at : max;
        *p = f->head + f->head_at;
        f->head_at += n;
        return (long)n;
    }
    if (f->whole)
        return 0;
    // While its level is opened, what a stream gives is kept, so that it
    // can be read again from its start when that finds no container.
    if (f->keep && f->head_len < (size_t)IN_MEMORY_MAX) {
        size_t at = f->head_len;
        peek(f, at + (max < (size_t)READ_SIZE ? max : (size_t)READ_SIZE));
        if (f->head_len > at)
            return pull(f, p, max);
        return f->whole ? 0 : -1;
    }
    long n = source_pull(f, p, max);
    if (n > 0)
        f->past = true;
    return n;
}

long pull_for_dz(void *from, const unsigned char **p) { return pull((feed *)from, p, (size_t)1 << 30); }

// Keeps the stream's first want bytes (fewer if it is shorter) in head,
// before any is handed out; the number kept, or -1 when none could be.
long peek(feed *f, size_t want)
{
    if (f->kind == F_FILE) {
        ssize_t n = pread(f->fd, f->head, want < f->head_cap ? want : f->head_cap, 0);
        if (n < 0)
            set_failed(f, false, strerror(errno));
        f->head_len = n > 0 ? (size_t)n : 0;
        return n;
    }
    if (want > f->head_cap) {
        // Beyond the level's own buffer: on the heap, as far as it goes.
        size_t cap = want > 2 * f->head_cap ? want : 2 * f->head_cap;
        unsigned char *g = (unsigned char *)realloc(f->grown, cap);
        if (!g)
            return (long)f->head_len;
        if (!f->grown)
            memcpy(g, f->head, f->head_len);
        f->grown = f->head = g;
        f->head_cap = cap;
    }
    while (f->head_len < want && !f->whole) {
        const unsigned char *p;
        long n = source_pull(f, &p, want - f->head_len);
        if (n < 0)
            break;
        if (n == 0) {
            f->whole = true;
            break;
        }
        memcpy(f->head + f->head_len, p, (size_t)n);
        f->head_len += (size_t)n;
    }
    return f->head_len == 0 && f->failed ? -1 : (long)f->head_len;
}

// The stream from its first byte again; false when that is gone.
bool rewind_feed(feed *f)
{
    if (f->kind == F_FILE)
        return lseek(f->fd, 0, SEEK_SET) == 0;
    if (f->past)
        return false;
    f->head_at = 0;
    return true;
}

// Whether libarchive may seek in it: the file, or a stream held whole.
bool seekable(const feed *f) { return f->kind == F_FILE || f->whole; }

// The level's streams keep what they give while it is opened.
void keep_streams(level *lv, bool keep)
{
    lv->raw.keep = keep;
    for (int i = 0; i < lv->nstages; i++)
        lv->stages[i].keep = keep;
}

void init_feed(feed *f, level *lv, int kind, unsigned char *head, size_t cap)
{
    memset(f, 0, sizeof *f);
    f->kind = kind;
    f->lv = lv;
    f->fd = -1;
    f->head = head;
    f->head_cap = cap;
}

void free_feed(feed *f)
{
    dz_free(f->dz);
    free(f->grown);
    f->dz = nullptr;
    f->grown = nullptr;
}

// n bytes of lv's stream at offset at, when it can be read there again.
bool stream_bytes(level *lv, long long at, unsigned char *out, size_t n)
{
    feed *f = lv->stream;
    if (f->kind == F_FILE)
        return pread(f->fd, out, n, (off_t)at) == (ssize_t)n;
    if (at < 0 || (unsigned long long)at + n > f->head_len)
        return false;
    memcpy(out, f->head + at, n);
    return true;
}
