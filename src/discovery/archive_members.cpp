// A member of a container: its bytes as libarchive gives them, its path,
// and its bytes handed to the search.
#include "discovery/unpack.h"

#include <archive.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "discovery/compressed.h"
#include "discovery/decoder.h"
#include "report/output.h"

static const unsigned char zeros[ZEROS_SIZE] = {0};

// ---------------------------------------------------------------------------
// The bytes of a member, as libarchive gives them, holes filled with zeros,
// counted against the limits.

static void fail_member(level *lv, int state, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
static void fail_member(level *lv, int state, const char *fmt, ...)
{
    lv->state = state;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(lv->reason, sizeof lv->reason, fmt, ap);
    va_end(ap);
}

// The stream under the format that failed, if one did: nothing more comes
// of the level.
feed *stream_failed(level *lv)
{
    for (int i = -1; i < lv->nstages; i++) {
        feed *f = i < 0 ? &lv->raw : &lv->stages[i];
        if (f->failed) {
            lv->dead = true;
            return f;
        }
    }
    return nullptr;
}

// Up to max bytes of lv's current member, not copied; 0 at its end.
size_t member_piece(level *lv, const unsigned char **p, size_t max)
{
    unpack *u = lv->u;
    if (lv->state != MEMBER_READING || u->ended)
        return 0;
    while (lv->next_len == 0 && lv->hole == 0) {
        if (lv->kind == COMPRESSED) {
            // The stream itself, counted as it was decoded.
            long n = pull(lv->stream, &lv->next, max);
            if (n == 0) {
                lv->state = MEMBER_DONE;
                return 0;
            }
            if (n < 0) {
                feed *f = lv->stream;
                fail_member(lv, MEMBER_FAILED, "%s", f->why);
                if (f->failed_above || u->ended)
                    lv->told = true;
                return 0;
            }
            lv->next_len = (size_t)n;
            break;
        }
        const void *b;
        size_t n;
        la_int64_t off;
        int r = archive_read_data_block(lv->a, &b, &n, &off);
        if (r == ARCHIVE_EOF) {
            lv->state = MEMBER_DONE;
            return 0;
        }
        if (r != ARCHIVE_OK) {
            char why[REASON_CAPACITY];
            reason_of(lv->a, why, sizeof why);
            if (r == ARCHIVE_WARN) {
                // The bytes come all the same; the doubt is told at the end.
                if (!lv->warned)
                    fail_member(lv, MEMBER_READING, "%s", why);
                lv->warned = true;
            } else {
                fail_member(lv, MEMBER_FAILED, "%s", why);
                // Its message tells the stream's failure too.
                if (stream_failed(lv))
                    lv->stream_told = true;
                return 0;
            }
        }
        if (off > lv->pos)
            lv->hole = off - lv->pos;
        lv->next = (const unsigned char *)b;
        lv->next_len = n;
    }
    size_t n = lv->hole ? (lv->hole < ZEROS_SIZE ? (size_t)lv->hole : (size_t)ZEROS_SIZE) : lv->next_len;
    if (n > max)
        n = max;
    // The limits cut it exactly where they are passed. A format that
    // decodes its members counts their bytes; the others' are counted as
    // the stream they come from.
    if (lv->decodes)
        n = (size_t)expand(u, (long long)n);
    if ((long long)n > u->member_max - lv->got) {
        n = (size_t)(u->member_max - lv->got);
        fail_member(lv, MEMBER_CUT, ", the most searched of one member");
    }
    if (lv->hole) {
        *p = zeros;
        lv->hole -= (long long)n;
    } else {
        *p = lv->next;
        lv->next += n;
        lv->next_len -= n;
    }
    lv->pos += (long long)n;
    lv->got += (long long)n;
    return n;
}

// Where libarchive passes over a member's bytes by seeking: in the file on
// disk or in memory, not through a compression, and for no format that
// must decompress a whole block (7-Zip).
static bool skips_by_seeking(level *lv)
{
    return lv->nstages == 0 && seekable(lv->stream) &&
           (archive_format(lv->a) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_7ZIP;
}

// The rest of lv's current member, not searched. Elsewhere libarchive
// would decompress it to pass over it: it is read here instead, and
// counted as any bytes, so that no bomb escapes the limit by being passed
// over (after -l, -n, or a member's own limit).
void pass_over(level *lv)
{
    unpack *u = lv->u;
    if ((lv->state != MEMBER_READING && lv->state != MEMBER_CUT) || u->ended || lv->dead || skips_by_seeking(lv))
        return;
    long long n = (long long)lv->next_len;
    lv->next_len = 0;
    for (;;) {
        if (lv->decodes)
            n = expand(u, n);
        lv->got += n;
        if (u->ended)
            return;
        const void *b;
        size_t len;
        la_int64_t off;
        int r = archive_read_data_block(lv->a, &b, &len, &off);
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            stream_failed(lv);
            return;  // its end, or an error that the next header tells
        }
        n = (long long)len;
    }
}

// ---------------------------------------------------------------------------
// A member's path, and its bytes handed to the search.

// Starts a member named name in the paths; returns the raw path's length
// before, and the shown path's in *shown_mark.
size_t enter_member(unpack *u, const char *name, size_t name_len, size_t *shown_mark)
{
    size_t mark = u->path_len, room = MEMBER_PATH_CAPACITY - mark;
    *shown_mark = u->shown_len;
    if (room < 3)
        return mark;
    if (name_len > room - 2)
        name_len = room - 2;
    u->path[mark] = '{';
    memcpy(u->path + mark + 1, name, name_len);
    u->path[mark + 1 + name_len] = '}';
    u->path_len = mark + 2 + name_len;
    u->name_at = mark + 1;
    u->path[u->path_len] = '\0';
    size_t at = u->shown_len, cap = SHOWN_CAPACITY - at;
    if (cap >= 3) {
        u->shown[at] = '{';
        size_t k = escape_member_name(name, name_len, u->shown + at + 1, cap - 1);
        u->shown[at + 1 + k] = '}';
        u->shown_len = at + 2 + k;
        u->shown[u->shown_len] = '\0';
    }
    return mark;
}

void leave_member(unpack *u, size_t mark, size_t shown_mark)
{
    u->path_len = mark;
    u->path[mark] = '\0';
    u->shown_len = shown_mark;
    u->shown[shown_mark] = '\0';
}

// The name of a compressed file's one member: the container's own name
// without the suffix of its outermost compression, and so on inward.
size_t compressed_name(level *lv, char *out, size_t cap)
{
    unpack *u = lv->u;
    const char *name = u->path + lv->name_at;
    size_t len = lv->path_len - lv->name_at - (lv->up ? 1 : 0);  // a member's closing brace
    char becomes[16] = "";
    for (int i = 0; i < lv->nstages; i++) {
        const codec_t &c = codecs[lv->stages[i].codec];
        for (const codec_suffix &s : c.suffixes) {
            size_t n = s.suffix ? strlen(s.suffix) : 0;
            if (n && !becomes[0] && len > n && strncasecmp(name + len - n, s.suffix, n) == 0) {
                len -= n;
                snprintf(becomes, sizeof becomes, "%s", s.becomes);
                break;
            }
        }
    }
    return (size_t)snprintf(out, cap, "%.*s%s", (int)len, name, becomes);
}

void out_begin(member_out &o, unpack *u)
{
    o.u = u;
    o.seq = ++u->seq;
    o.begun = o.over = false;
}

// false once the member's search is over.
bool out_data(member_out &o, const void *p, size_t n)
{
    unpack *u = o.u;
    if (n == 0 || o.over)
        return !o.over;
    if (!o.begun) {
        // Counted once it has a byte, as the walk counts only files that
        // are not empty.
        o.begun = true;
        u->searched++;
        release_held(u);
        decoded_member(o.seq, u->shown, u->shown_len, u->status_at);
    }
    o.over = !decoded_data(o.seq, p, n);
    return !o.over;
}

void out_end(member_out &o)
{
    if (o.begun)
        decoded_end(o.seq);
}

// lv's current member searched as a file, its bytes read from from (the
// member's own stream, that hands out its first bytes again) or from lv.
void emit_member(level *lv, feed *from)
{
    unpack *u = lv->u;
    member_out o;
    out_begin(o, u);
    lv->seq = o.seq;
    for (;;) {
        const unsigned char *p;
        long n = from ? pull(from, &p, (size_t)1 << 30) : (long)member_piece(lv, &p, (size_t)1 << 30);
        if (n <= 0 || !out_data(o, p, (size_t)n))
            break;
    }
    out_end(o);
    tell_member(lv);
}

void begin_member(level *lv)
{
    lv->state = MEMBER_READING;
    lv->pos = lv->got = lv->hole = lv->seq = 0;
    lv->next_len = 0;
    lv->told = lv->warned = false;
    lv->in_member = true;
}
