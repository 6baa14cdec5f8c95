// Opening a level: the compressions its bytes begin with, then the archive
// format libarchive takes them for.
#include "discovery/unpack.h"

#include <archive.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "discovery/compressed.h"

// The dictionary or window a compressed stream may ask for: more than
// any compressor's strongest setting needs, and well within the decoder's
// data.
#define CODEC_MEMORY_MAX (128LL << 20)

// ---------------------------------------------------------------------------
// The formats, and the readers that take them.

// Only these: no raw format, no mtree (whose reader opens the files a
// listing names), no empty file taken for an empty archive.
struct archive *new_reader(int which)
{
    struct archive *a = archive_read_new();
    if (!a)
        return nullptr;
    if (which == READ_ZIP_SEEKABLE || which == READ_ANY)
        archive_read_support_format_zip_seekable(a);
    if (which != READ_ZIP_SEEKABLE)
        archive_read_support_format_zip_streamable(a);
    if (which == READ_BY_START || which == READ_ANY) {
        // Each told by its first bytes; a zip found by its end comes after
        // them, so that an archive that ends with a zip member stays itself.
        archive_read_support_format_tar(a);
        archive_read_support_format_cpio(a);
        archive_read_support_format_7zip(a);
        archive_read_support_format_iso9660(a);
        archive_read_support_format_ar(a);
    }
    // A zip member's bytes are searched whatever its checksum says;
    // computing it would cost a tenth of the time.
    archive_read_set_format_option(a, "zip", "ignorecrc32", "1");
    return a;
}

// ---------------------------------------------------------------------------
// libarchive's side of a stream.

static la_ssize_t archive_read_cb(struct archive *a, void *data, const void **buf)
{
    feed *f = (feed *)data;
    const unsigned char *p = nullptr;
    long n = pull(f, &p, (size_t)1 << 30);
    if (n < 0) {
        archive_set_error(a, EIO, "%s", f->why);
        return -1;
    }
    *buf = p;
    return (la_ssize_t)n;
}

static la_int64_t archive_seek_cb(struct archive *, void *data, la_int64_t offset, int whence)
{
    feed *f = (feed *)data;
    if (f->kind == F_FILE)
        return lseek(f->fd, (off_t)offset, whence);
    long long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (long long)f->head_at : (long long)f->head_len;
    long long to = base + offset;
    if (to < 0 || to > (long long)f->head_len)
        return ARCHIVE_FATAL;
    f->head_at = (size_t)to;
    return to;
}

static la_int64_t archive_skip_cb(struct archive *, void *data, la_int64_t request)
{
    feed *f = (feed *)data;
    return lseek(f->fd, (off_t)request, SEEK_CUR) < 0 ? 0 : request;
}

// ---------------------------------------------------------------------------
// Opening a level: the compressions, then the format.

// What the libarchive reader of which makes of lv's stream, from its start.
enum { OPENED_NONE, OPENED, OPENED_EMPTY, OPENED_DAMAGED };

static int try_open(level *lv, int which, char *reason, size_t cap, int *format)
{
    struct archive *a = new_reader(which);
    if (!a) {
        snprintf(reason, cap, "%s", strerror(ENOMEM));
        return OPENED_DAMAGED;
    }
    feed *f = lv->stream;
    archive_read_set_callback_data(a, f);
    archive_read_set_read_callback(a, archive_read_cb);
    if (seekable(f))
        archive_read_set_seek_callback(a, archive_seek_cb);
    if (f->kind == F_FILE)
        archive_read_set_skip_callback(a, archive_skip_cb);
    int got;
    if (archive_read_open1(a) != ARCHIVE_OK) {
        // No format of it, or none in what could be read of it.
        got = OPENED_NONE;
    } else {
        lv->first_e = nullptr;
        lv->first_r = archive_read_next_header(a, &lv->first_e);
        *format = archive_format(a) & ARCHIVE_FORMAT_BASE_MASK;
        got = lv->first_r == ARCHIVE_OK || lv->first_r == ARCHIVE_WARN ? OPENED
              : lv->first_r == ARCHIVE_EOF                             ? OPENED_EMPTY
                                                                       : OPENED_DAMAGED;
        if (got == OPENED) {
            lv->a = a;
            lv->decodes = *format == ARCHIVE_FORMAT_ZIP || *format == ARCHIVE_FORMAT_7ZIP;
            return got;
        }
        reason_of(a, reason, cap);
    }
    archive_read_free(a);
    return got;
}

static bool begins(const feed *f, const char *magic, size_t n)
{
    return f->head_len >= n && memcmp(f->head, magic, n) == 0;
}

// The format of lv's stream, as ARCHIVE with lv->a open, or PLAIN when
// libarchive knows none; why says what failed of one it took it for.
static int open_format(level *lv, char *why, size_t cap)
{
    why[0] = '\0';
    feed *f = lv->stream;
    char reason[REASON_CAPACITY] = "";
    int format = 0, got = OPENED_NONE;
    static const char seven_zip[] = "7z\xbc\xaf\x27\x1c";
    bool zip = begins(f, "PK", 2), seven = begins(f, seven_zip, 6);
    // A zip or 7-Zip archive is read as its format wants: seeking, to its
    // end and back.
    if ((zip || seven) && !seekable(f))
        peek(f, IN_MEMORY_MAX + 1);
    if (seven && !seekable(f)) {
        snprintf(why, cap, "a 7-Zip archive not on disk is read up to %lld MiB only", IN_MEMORY_MAX >> 20);
        return PLAIN;
    }
    if (zip && seekable(f)) {
        got = try_open(lv, READ_ZIP_SEEKABLE, reason, sizeof reason, &format);
        if (got == OPENED)
            return ARCHIVE;
        // A zip whose central directory is damaged or gone: its members
        // can still be read one after the other.
        if (got != OPENED_EMPTY && rewind_feed(f)) {
            char first[REASON_CAPACITY];
            snprintf(first, sizeof first, "%s", got == OPENED_NONE ? "the central directory is missing" : reason);
            int again = try_open(lv, READ_ZIP_STREAMING, reason, sizeof reason, &format);
            if (again == OPENED) {
                note_container(lv, first, "; its members are read without the central directory");
                lv->no_directory = true;
                return ARCHIVE;
            }
            if (got == OPENED_NONE)
                got = again;
            else
                snprintf(reason, sizeof reason, "%s", first);
        }
    }
    if (got == OPENED_NONE && rewind_feed(f))
        got = try_open(lv, READ_BY_START, reason, sizeof reason, &format);
    if (got == OPENED_NONE && seekable(f) && rewind_feed(f))
        got = try_open(lv, READ_ZIP_SEEKABLE, reason, sizeof reason, &format);  // a zip after a program
    if (got == OPENED)
        return ARCHIVE;
    // libarchive takes any block of zeros for an empty tar archive: no
    // archive, but zeros; or the start of an ISO 9660 image it cannot read.
    if (got == OPENED_EMPTY && format == ARCHIVE_FORMAT_TAR)
        got = OPENED_NONE;
    static const size_t iso_id = 32769;
    if (got == OPENED_NONE && f->head_len >= iso_id + 5 && memcmp(f->head + iso_id, "CD001", 5) == 0)
        snprintf(why, cap, "no ISO 9660 volume could be read");
    else if (got == OPENED_EMPTY)
        snprintf(why, cap, "no member could be read");
    else if (got == OPENED_DAMAGED)
        snprintf(why, cap, "%s", reason);
    return PLAIN;
}

// The level's bytes after its compressions: a stage for each compression
// its stream begins with. Returns false when the bytes are not that
// compression after all and nothing of them could be read (why says so).
static bool peel(level *lv, char *why, size_t cap)
{
    unpack *u = lv->u;
    feed *f = &lv->raw;
    lv->stream = f;
    for (;;) {
        long have = peek(f, SNIFF_SIZE);
        int codec = have > 0 ? codec_of(f->head, (size_t)have) : -1;
        if (codec < 0 || lv->nstages == MAX_STAGES)
            return true;
        if (!rewind_feed(f))
            return true;
        feed *s = &lv->stages[lv->nstages];
        init_feed(s, lv, F_STAGE, u->stage_head[lv->depth][lv->nstages], SNIFF_SIZE);
        s->below = f;
        s->codec = codec;
        s->out = u->stage_out[lv->depth][lv->nstages];
        s->keep = true;
        s->dz = dz_new(codec, pull_for_dz, f, CODEC_MEMORY_MAX);
        if (!s->dz) {
            snprintf(why, cap, "%s", strerror(ENOMEM));
            return false;
        }
        if (peek(s, SNIFF_SIZE) < 0) {
            // Not this compression after all. The outermost: the bytes as
            // they are; an inner one: what the one around it decoded.
            if (!s->failed_above)
                snprintf(why, cap, "%s", s->why);
            free_feed(s);
            if (lv->nstages == 0 || !rewind_feed(f))
                return false;
            snprintf(lv->doubt, sizeof lv->doubt, "%s", why);
            return true;
        }
        lv->nstages++;
        lv->stream = f = s;
    }
}

// Opens lv from its bytes: ARCHIVE or COMPRESSED, to be walked; EMPTY, a
// compressed file of nothing; PLAIN, to be searched as it is, and then why
// holds the reason when it looked like a container but is none.
int open_level(level *lv, char *why, size_t cap)
{
    why[0] = '\0';
    lv->doubt[0] = '\0';
    lv->nstages = 0;
    lv->a = nullptr;
    if (!peel(lv, why, cap))
        return PLAIN;
    feed *f = lv->stream;
    if (f->head_len == 0)
        return lv->nstages ? EMPTY : PLAIN;
    if (lv->doubt[0])
        return COMPRESSED;
    char reason[REASON_CAPACITY] = "";
    if (open_format(lv, reason, sizeof reason) == ARCHIVE)
        return ARCHIVE;
    if (lv->nstages == 0) {
        snprintf(why, cap, "%s", reason);
        return PLAIN;
    }
    // Compressed data that is no archive: its one member, in doubt when it
    // began like one. Unless libarchive read past what can be read again:
    // then the file's own bytes.
    if (!rewind_feed(f)) {
        snprintf(why, cap, "%s", reason[0] ? reason : "no reason given");
        return PLAIN;
    }
    snprintf(lv->doubt, sizeof lv->doubt, "%s", reason);
    return COMPRESSED;
}

void close_level(level *lv)
{
    if (lv->a)
        archive_read_free(lv->a);
    lv->a = nullptr;
    for (int i = 0; i < lv->nstages; i++)
        free_feed(&lv->stages[i]);
    free_feed(&lv->raw);
    lv->nstages = 0;
}
