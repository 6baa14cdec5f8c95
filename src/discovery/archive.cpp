// --decompress. A file whose content is an archive or a compressed file is
// searched member by member, each regular member as a file of its own
// named container{member}; a member that is a container itself is opened
// from the member's bytes, to ARCHIVE_DEPTH levels. libarchive reads the
// archive formats, compressed.cpp the compressions. Nothing decompressed
// is written anywhere.
//
// The containers are walked by decode_archive, in a decoder process
// (decoder.h), which reports each member's path and bytes to the search;
// the search here only tells whether a file may be a container.
//
// A level is one container: its bytes (the file, or the member of the
// level above), the compressions peeled off them, and then either an
// archive format, whose members go on, or a compressed file's one member.
// Every stream keeps its first bytes, so that what turns out to be no
// container can be read again from its start as a plain member.
#include "discovery/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <memory>
#include <new>

#include "detect/scanner.h"
#include "discovery/compressed.h"
#include "discovery/document_module.h"
#include "discovery/extension.h"
#include "discovery/mail_parts.h"
#include "discovery/office_text.h"
#include "discovery/pdf_text.h"
#include "discovery/walk.h"
#include "report/output.h"
#include "run/run_state.h"

enum {
    // A stream's first bytes, kept to be read again; by them libarchive
    // tells whether it is an archive.
    SNIFF_SIZE = 256 << 10,
    READ_SIZE = 256 << 10,        // one read of the file on disk
    STAGE_OUT = 256 << 10,        // one piece of decompressed bytes
    ZEROS_SIZE = 64 << 10,        // the holes of sparse members come from here
    MAX_STAGES = 3,               // compressions inside one another, in one container
    SNIFF_MAX = 1 << 20,          // what the search reads of a file to tell whether it is a container
    DOCUMENT_HEAD = 1 << 10,      // ...and first, with --documents: where a PDF says it is one
    MEMBER_PATH_CAPACITY = 4 * PATH_CAPACITY,
    SHOWN_CAPACITY = 4 * MEMBER_PATH_CAPACITY,
    NOTE_CAPACITY = 3 * 1024,
    REASON_CAPACITY = NOTE_CAPACITY / 2,
};

// The dictionary or window a compressed stream may ask for: more than
// any compressor's strongest setting needs, and well within the decoder's
// data.
#define CODEC_MEMORY_MAX (128LL << 20)

static const unsigned char zeros[ZEROS_SIZE] = {0};

// ---------------------------------------------------------------------------
// The formats, and the readers that take them.

// Only these: no raw format, no mtree (whose reader opens the files a
// listing names), no empty file taken for an empty archive.
enum { READ_BY_START, READ_ZIP_SEEKABLE, READ_ZIP_STREAMING, READ_ANY };

static struct archive *new_reader(int which)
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

// With --documents, documents and mail are told by their first bytes.
enum { DOC_NONE, DOC_PDF, DOC_MAIL };

static int document_of(const unsigned char *head, size_t len, int *mail)
{
    if (looks_like_pdf(head, len))
        return DOC_PDF;
    *mail = mail_kind(head, len);
    return *mail != MAIL_NONE ? DOC_MAIL : DOC_NONE;
}

// ---------------------------------------------------------------------------
// The decoding side's state: the containers open inside one another.

enum { PLAIN, ARCHIVE, COMPRESSED, EMPTY };
enum { MEMBER_READING, MEMBER_DONE, MEMBER_FAILED, MEMBER_CUT };
enum { F_FILE, F_MEMBER, F_STAGE };

struct unpack;
struct level;

// A stream of bytes: the file on disk, the current member of the level
// above, or what a compression decodes from the stream below it. The
// first bytes of the last two are kept in head and handed out again
// until anything past them is.
struct feed {
    int kind;
    level *lv;
    int fd;                      // F_FILE
    feed *below;                 // F_STAGE
    decompressor *dz;
    int codec;
    unsigned char *out;
    unsigned char *head;
    size_t head_cap, head_len, head_at;
    unsigned char *grown;        // head moved to the heap to hold more
    bool whole;                  // the stream ends within head
    bool keep;                   // what is read past head joins it: the level is being opened
    bool past;                   // bytes after head were handed out
    bool failed;                 // nothing more can be read of it
    bool failed_above;           // ...since the member it is read from failed or was cut
    char why[REASON_CAPACITY];
};

struct level {
    unpack *u;
    level *up;                   // the container this one is a member of
    int depth;
    feed raw;                    // its bytes
    feed stages[MAX_STAGES];     // the compressions on them
    int nstages;
    feed *stream;                // the last of them: what the format reads
    struct archive *a;
    int kind;
    bool decodes;                // its format decodes its members: zip, 7-Zip
    int first_r;                 // the first header, read when it was opened
    struct archive_entry *first_e;
    size_t path_len, shown_len;  // its own path, as read and as shown
    size_t name_at;              // where its own name begins in the path
    long long members;           // headers read
    long long searched_at, failures_at;  // the counts when it was opened
    bool dead;                   // its stream failed: nothing more comes
    bool stream_told;            // ...and that was told
    bool in_member;              // between a member's header and the next
    bool no_directory;           // a zip read without its central directory
    char doubt[REASON_CAPACITY]; // why compressed data is no archive, though it began like one
    char held[NOTE_CAPACITY];    // its own message, held while nothing of it is searched
    size_t held_len;

    // Its current member.
    int state;
    long long pos, got;          // offset of the next byte; bytes taken
    long long hole;              // zeros due before next
    const unsigned char *next;
    size_t next_len;
    char reason[REASON_CAPACITY];  // why it failed, was cut or is in doubt
    bool warned;                 // libarchive doubts the bytes it gave (a bad CRC)
    bool told;                   // the reason is out
    long long seq;               // its number, once it is searched
};

struct unpack {
    int fd;
    char path[MEMBER_PATH_CAPACITY + 1];   // the current member's path
    size_t path_len;
    size_t name_at;                        // where the current member's name begins in path
    char shown[SHOWN_CAPACITY + 1];        // the same, as result lines show it
    size_t shown_len;
    size_t status_at;                      // where the status line's name begins in shown
    long long budget, expanded;            // bytes the file may expand to, and has
    long long member_max;
    bool ended;                            // the budget is spent: nothing more of the file
    long long seq;                         // members begun
    long long searched;                    // members with a byte handed to the search
    long long failures;                    // errors told
    int depth;                             // the deepest level open
    // The cut, told once what it cut has ended.
    bool cut_due;
    int cut_level;
    bool cut_in_member;
    long long cut_members;
    char cut_path[SHOWN_CAPACITY + 1];
    level levels[ARCHIVE_DEPTH];
    unsigned char sniff[ARCHIVE_DEPTH][SNIFF_SIZE];
    unsigned char stage_head[ARCHIVE_DEPTH][MAX_STAGES][SNIFF_SIZE];
    unsigned char stage_out[ARCHIVE_DEPTH][MAX_STAGES][STAGE_OUT];
    unsigned char filebuf[READ_SIZE];
    unsigned char filehead[SNIFF_SIZE];
};

static size_t member_piece(level *lv, const unsigned char **p, size_t max);

// ---------------------------------------------------------------------------
// Messages. Paths are shown as result lines show them; every reason of
// libarchive's is escaped.

static void send_note(const char *text, size_t n) { decoded_note(0, text, n); }

// The messages held by levels that had searched nothing, each ending its
// line (it was held without its end, for a tail): a member or another
// message comes.
static void release_held(unpack *u)
{
    for (int d = 0; d <= u->depth && d < ARCHIVE_DEPTH; d++) {
        level *lv = &u->levels[d];
        if (lv->held_len) {
            lv->held[lv->held_len++] = '\n';  // room was kept for it
            send_note(lv->held, lv->held_len);
            lv->held_len = 0;
        }
    }
}

// A message about member seq, or about none (0).
static void note(unpack *u, long long seq, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
static void note(unpack *u, long long seq, const char *fmt, ...)
{
    char text[NOTE_CAPACITY];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    size_t len = n < (int)sizeof text ? (size_t)n : sizeof text - 1;
    text[len - 1] = '\n';  // a message cut short still ends its line
    release_held(u);
    decoded_note(seq, text, len);
}

// How much of a shown path a message names.
static size_t shown_part(size_t len) { return len < 1200 ? len : 1200; }

// Whether what goes wrong in lv was caused, and told, above it: the member
// it is read from failed or was cut, or the file's limit is reached.
static bool told_above(const level *lv)
{
    if (lv->u->ended)
        return true;
    for (const level *l = lv->up; l; l = l->up)
        if (l->state == MEMBER_FAILED || l->state == MEMBER_CUT)
            return true;
    return false;
}

static void reason_of(struct archive *a, char *out, size_t cap)
{
    const char *s = archive_error_string(a);
    char kept[REASON_CAPACITY];
    snprintf(kept, sizeof kept, "%s", s && *s ? s : "no reason given");
    // Some reasons end their line themselves.
    size_t n = strlen(kept);
    while (n > 0 && (kept[n - 1] == '\n' || kept[n - 1] == '\r' || kept[n - 1] == ' '))
        kept[--n] = '\0';
    escape_path(kept, out, cap);
}

// "tarvik: Error reading archive PATH; REASON[TAIL]" for the container lv.
// While nothing of it was searched, a message without a tail is held, so
// that, when nothing of it can be, the tail that says so joins it.
static void note_container(level *lv, const char *reason, const char *tail)
{
    if (told_above(lv))
        return;
    unpack *u = lv->u;
    u->failures++;
    char text[NOTE_CAPACITY];
    int n = snprintf(text, sizeof text, "tarvik: Error reading archive %.*s; %s%s", (int)shown_part(lv->shown_len),
                     u->shown, reason, tail);
    size_t len = n < (int)sizeof text - 1 ? (size_t)n : sizeof text - 2;
    if (!*tail && lv->held_len == 0 && u->searched == lv->searched_at) {
        release_held(u);
        memcpy(lv->held, text, len);
        lv->held_len = len;
        return;
    }
    text[len++] = '\n';
    release_held(u);
    send_note(text, len);
}

// The end of a level of which nothing was searched though something
// failed: its bytes are searched as they are instead, and said so.
static void tell_searched_plain(level *lv)
{
    unpack *u = lv->u;
    if (lv->held_len) {
        char text[NOTE_CAPACITY + 32];
        int n = snprintf(text, sizeof text, "%.*s; searched as a plain file\n", (int)lv->held_len, lv->held);
        lv->held_len = 0;
        release_held(u);
        send_note(text, (size_t)n);
        return;
    }
    note(u, 0, "tarvik: Error reading archive %.*s; no member could be read; searched as a plain file\n",
         (int)shown_part(lv->shown_len), u->shown);
}

// Why lv's current member failed or was cut, once its bytes are searched.
static void tell_member(level *lv)
{
    bool cut = lv->state == MEMBER_CUT;
    if (lv->told || (lv->state != MEMBER_FAILED && !cut && !lv->warned) || told_above(lv))
        return;
    lv->told = true;
    unpack *u = lv->u;
    if (!cut) {
        u->failures++;
        note(u, lv->seq, "tarvik: Error reading archive member %.1200s; %s\n", u->shown, lv->reason);
    } else {
        note(u, lv->seq, "tarvik: Cut archive member %.1200s after %lld bytes%s\n", u->shown, lv->got, lv->reason);
    }
}

// ---------------------------------------------------------------------------
// The limit of what a file expands to.

// The budget is spent: what is being read is cut, and told once it has
// ended (tell_cut); nothing more of the file is read.
static void cut(unpack *u)
{
    if (u->ended)
        return;
    u->ended = true;
    u->cut_due = true;
    level *lv = &u->levels[u->depth];
    u->cut_level = u->depth;
    u->cut_in_member = lv->in_member;
    u->cut_members = lv->members;
    size_t n = lv->in_member ? u->shown_len : lv->shown_len;
    memcpy(u->cut_path, u->shown, n);
    u->cut_path[n] = '\0';
}

static void tell_cut(unpack *u)
{
    if (!u->cut_due)
        return;
    u->cut_due = false;
    level *lv = &u->levels[u->cut_level];
    char file[4 * PATH_CAPACITY + 1];
    snprintf(file, sizeof file, "%.*s", (int)u->levels[0].shown_len, u->shown);
    if (u->cut_in_member)
        note(u, 0, "tarvik: Cut archive member %.1200s after %lld bytes; %.1000s has expanded to %lld bytes, its limit; "
                "the rest of it is not searched\n", u->cut_path, lv->got, file, u->budget);
    else
        note(u, 0, "tarvik: Cut archive %.1200s after %lld members; %.1000s has expanded to %lld bytes, its limit; "
                "the rest of it is not searched\n", u->cut_path, u->cut_members, file, u->budget);
}

// How many of n more bytes the file may expand to; fewer when they reach
// past its limit, which cuts it there.
static long long expand(unpack *u, long long n)
{
    long long room = u->budget - u->expanded;
    if (n <= room) {
        u->expanded += n;
        return n;
    }
    u->expanded = u->budget;
    cut(u);
    return room;
}

// ---------------------------------------------------------------------------
// Streams.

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

static long peek(feed *f, size_t want);

// The stream's next bytes: its head again, then the rest.
static long pull(feed *f, const unsigned char **p, size_t max)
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

static long pull_for_dz(void *from, const unsigned char **p) { return pull((feed *)from, p, (size_t)1 << 30); }

// Keeps the stream's first want bytes (fewer if it is shorter) in head,
// before any is handed out; the number kept, or -1 when none could be.
static long peek(feed *f, size_t want)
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
static bool rewind_feed(feed *f)
{
    if (f->kind == F_FILE)
        return lseek(f->fd, 0, SEEK_SET) == 0;
    if (f->past)
        return false;
    f->head_at = 0;
    return true;
}

// Whether libarchive may seek in it: the file, or a stream held whole.
static bool seekable(const feed *f) { return f->kind == F_FILE || f->whole; }

// The level's streams keep what they give while it is opened.
static void keep_streams(level *lv, bool keep)
{
    lv->raw.keep = keep;
    for (int i = 0; i < lv->nstages; i++)
        lv->stages[i].keep = keep;
}

static void init_feed(feed *f, level *lv, int kind, unsigned char *head, size_t cap)
{
    memset(f, 0, sizeof *f);
    f->kind = kind;
    f->lv = lv;
    f->fd = -1;
    f->head = head;
    f->head_cap = cap;
}

static void free_feed(feed *f)
{
    dz_free(f->dz);
    free(f->grown);
    f->dz = nullptr;
    f->grown = nullptr;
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

// n bytes of lv's stream at offset at, when it can be read there again.
static bool stream_bytes(level *lv, long long at, unsigned char *out, size_t n)
{
    feed *f = lv->stream;
    if (f->kind == F_FILE)
        return pread(f->fd, out, n, (off_t)at) == (ssize_t)n;
    if (at < 0 || (unsigned long long)at + n > f->head_len)
        return false;
    memcpy(out, f->head + at, n);
    return true;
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
static int open_level(level *lv, char *why, size_t cap)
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

static void close_level(level *lv)
{
    if (lv->a)
        archive_read_free(lv->a);
    lv->a = nullptr;
    for (int i = 0; i < lv->nstages; i++)
        free_feed(&lv->stages[i]);
    free_feed(&lv->raw);
    lv->nstages = 0;
}

// Whether the file may be a container: one of the compressions, or a
// format libarchive takes by what it reads of the file's first SNIFF_MAX
// bytes (and of its end, where a zip's directory is). fd is left at its
// start.
struct sniff_source {
    int fd;
    unsigned char *buf;
    long long given;
};

static la_ssize_t sniff_read(struct archive *, void *data, const void **buf)
{
    sniff_source *s = (sniff_source *)data;
    size_t want = SNIFF_MAX - s->given < READ_SIZE ? (size_t)(SNIFF_MAX - s->given) : (size_t)READ_SIZE;
    ssize_t n;
    do
        n = want ? read(s->fd, s->buf, want) : 0;
    while (n < 0 && errno == EINTR);
    *buf = s->buf;
    s->given += n > 0 ? n : 0;
    return n < 0 ? -1 : n;
}

static la_int64_t sniff_seek(struct archive *, void *data, la_int64_t offset, int whence)
{
    return lseek(((sniff_source *)data)->fd, (off_t)offset, whence);
}

bool may_hold_members(int fd)
{
    static thread_local std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[READ_SIZE]);
    if (!buf)
        return true;
    // With --documents the head tells a PDF or mail too; only what may
    // begin mail is read further, for its header block.
    ssize_t n = pread(fd, buf.get(), run_state.documents ? DOCUMENT_HEAD : 8, 0);
    if (n > 0 && codec_of(buf.get(), (size_t)n) >= 0)
        return true;
    if (n > 0 && run_state.documents) {
        if (looks_like_pdf(buf.get(), (size_t)n))
            return true;
        if (may_begin_mail(buf.get(), (size_t)n) && (n = pread(fd, buf.get(), READ_SIZE, 0)) > 0 &&
            mail_kind(buf.get(), (size_t)n) != MAIL_NONE)
            return true;
    }
    sniff_source s = {fd, buf.get(), 0};
    struct archive *a = new_reader(READ_ANY);
    if (!a)
        return true;
    archive_read_set_callback_data(a, &s);
    archive_read_set_read_callback(a, sniff_read);
    archive_read_set_seek_callback(a, sniff_seek);
    bool taken = archive_read_open1(a) == ARCHIVE_OK;
    archive_read_free(a);
    return lseek(fd, 0, SEEK_SET) != 0 || taken;
}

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
static feed *stream_failed(level *lv)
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
static size_t member_piece(level *lv, const unsigned char **p, size_t max)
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

// ---------------------------------------------------------------------------
// Walking a container's members.

static bool search_level(level *lv);

// Starts a member named name in the paths; returns the raw path's length
// before, and the shown path's in *shown_mark.
static size_t enter_member(unpack *u, const char *name, size_t name_len, size_t *shown_mark)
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

static void leave_member(unpack *u, size_t mark, size_t shown_mark)
{
    u->path_len = mark;
    u->path[mark] = '\0';
    u->shown_len = shown_mark;
    u->shown[shown_mark] = '\0';
}

// The name of a compressed file's one member: the container's own name
// without the suffix of its outermost compression, and so on inward.
static size_t compressed_name(level *lv, char *out, size_t cap)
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

// One member's bytes handed to the search, under the current path.
struct member_out {
    unpack *u;
    long long seq;
    bool begun;
    bool over;  // its search is over (-l): the rest need not be given
};

static void out_begin(member_out &o, unpack *u)
{
    o.u = u;
    o.seq = ++u->seq;
    o.begun = o.over = false;
}

// false once the member's search is over.
static bool out_data(member_out &o, const void *p, size_t n)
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

static void out_end(member_out &o)
{
    if (o.begun)
        decoded_end(o.seq);
}

// lv's current member searched as a file, its bytes read from from (the
// member's own stream, that hands out its first bytes again) or from lv.
static void emit_member(level *lv, feed *from)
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

// The level at depth for the current member of up, its bytes read into
// head (cap bytes) as they are kept.
static level *inner_level(level *up, int depth, unsigned char *head, size_t cap)
{
    unpack *u = up->u;
    level *in = &u->levels[depth];
    memset(in, 0, sizeof *in);
    in->u = u;
    in->up = up;
    in->depth = depth;
    init_feed(&in->raw, in, F_MEMBER, head, cap);
    in->path_len = u->path_len;
    in->shown_len = u->shown_len;
    // The member's own name, after the last '/' within its braces.
    in->name_at = u->name_at;
    for (size_t i = u->name_at; i + 1 < u->path_len; i++)
        if (u->path[i] == '/')
            in->name_at = i + 1;
    return in;
}

// lv's current member: a container opened in turn, or searched as a file.
static void search_member(level *lv)
{
    unpack *u = lv->u;
    if (lv->depth + 1 == ARCHIVE_DEPTH) {
        emit_member(lv, nullptr);
        return;
    }
    level *in = inner_level(lv, lv->depth + 1, u->sniff[lv->depth + 1], SNIFF_SIZE);
    u->depth = in->depth;
    bool plain = search_level(in);
    u->depth = lv->depth;
    // No container, or none of which anything could be read: the member's
    // bytes as they are, from their start.
    if (plain && rewind_feed(&in->raw))
        emit_member(lv, &in->raw);
    close_level(in);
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
static void pass_over(level *lv)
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

// A zip archive's name as stored: libarchive writes '/' for every '\' in
// a name without '/', as made on Windows; the local header in the stream
// has it as it was.
static const char *stored_zip_name(level *lv, const char *name, char *out, size_t cap)
{
    size_t len = strlen(name);
    if (!strchr(name, '/') || strchr(name, '\\') || len + 1 > cap)
        return name;
    unsigned char h[30];
    long long at = archive_read_header_position(lv->a);
    if (!stream_bytes(lv, at, h, sizeof h) || memcmp(h, "PK\3\4", 4) != 0 || (size_t)(h[26] | h[27] << 8) != len)
        return name;
    if (!stream_bytes(lv, at + 30, (unsigned char *)out, len))
        return name;
    for (size_t i = 0; i < len; i++)
        if (out[i] != name[i] && !(out[i] == '\\' && name[i] == '/'))
            return name;
    out[len] = '\0';
    return out;
}

// Whether the walk of lv's members is over before the next header: reading
// it passes over the rest of the current member.
static bool walk_over(level *lv) { return lv->u->ended || lv->dead; }

static void begin_member(level *lv)
{
    lv->state = MEMBER_READING;
    lv->pos = lv->got = lv->hole = lv->seq = 0;
    lv->next_len = 0;
    lv->told = lv->warned = false;
    lv->in_member = true;
}

static void office_member(level *lv);

static void walk_compressed(level *lv)
{
    unpack *u = lv->u;
    char name[PATH_CAPACITY + 1];
    size_t len = compressed_name(lv, name, sizeof name), shown_mark;
    size_t mark = enter_member(u, name, len, &shown_mark);
    begin_member(lv);
    // -n applies to the members' names too.
    if (!is_allowed_file_type(name)) {
        if (lv->doubt[0] && !told_above(lv)) {
            u->failures++;
            note(u, 0, "tarvik: Error reading archive %.1200s; %s; searched as a plain file\n", u->shown, lv->doubt);
        }
        int mail;
        if (run_state.documents && !lv->doubt[0] && lv->depth + 1 < ARCHIVE_DEPTH &&
            document_of(lv->stream->head, lv->stream->head_len, &mail) != DOC_NONE)
            search_member(lv);
        else
            emit_member(lv, nullptr);
    }
    lv->in_member = false;
    tell_cut(u);
    leave_member(u, mark, shown_mark);
}

static void walk_members(level *lv)
{
    unpack *u = lv->u;
    int r = lv->first_r;
    struct archive_entry *e = lv->first_e;
    la_int64_t retried_at = -1;
    bool zip = (archive_format(lv->a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
    for (;; r = walk_over(lv) ? ARCHIVE_EOF : archive_read_next_header(lv->a, &e)) {
        if (walk_over(lv) || r == ARCHIVE_EOF)
            break;
        char why[REASON_CAPACITY];
        if (r == ARCHIVE_RETRY) {
            // libarchive skips what it cannot read, told once, as long as it
            // gets on.
            la_int64_t at = archive_filter_bytes(lv->a, 0);
            if (at == retried_at)
                break;
            reason_of(lv->a, why, sizeof why);
            if (retried_at < 0)
                note_container(lv, why, "");
            retried_at = at;
            continue;
        }
        retried_at = -1;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            // A zip read without its central directory ends where no
            // member follows, without a reason.
            const char *given = archive_error_string(lv->a);
            if (lv->no_directory && lv->members > 0 && !(given && *given))
                break;
            // A stream that failed under a member was told with it.
            feed *f = stream_failed(lv);
            if (!f) {
                reason_of(lv->a, why, sizeof why);
                note_container(lv, why, "");
            } else if (!lv->stream_told) {
                note_container(lv, f->why, "");
                lv->stream_told = true;
            }
            if (r == ARCHIVE_FATAL)
                break;
            continue;
        }
        const char *name = archive_entry_pathname(e);
        if (!name)
            name = archive_entry_pathname_utf8(e);
        if (!name)
            name = "?";
        char stored[PATH_CAPACITY + 1];
        if (zip)
            name = stored_zip_name(lv, name, stored, sizeof stored);
        size_t name_len = strlen(name);
        if (expand(u, HEADER_COST + (long long)name_len) < HEADER_COST + (long long)name_len)
            break;
        lv->members++;
        size_t shown_mark, mark = enter_member(u, name, name_len, &shown_mark);
        begin_member(lv);
        // -n applies to the members' names too; a member known to be
        // empty is not read.
        bool empty = archive_entry_size_is_set(e) && archive_entry_size(e) == 0;
        // Members of no type (as binutils' ar writes them) hold data too.
        mode_t type = archive_entry_filetype(e);
        if ((type == AE_IFREG || type == 0) && !empty && !is_allowed_file_type(name)) {
            if (run_state.documents && zip && office_text_part(name))
                office_member(lv);
            else
                search_member(lv);
        }
        tell_member(lv);
        pass_over(lv);
        lv->in_member = false;
        tell_cut(u);
        leave_member(u, mark, shown_mark);
    }
    tell_cut(u);
}

// Whether lv's bytes can still be read from their start.
static bool can_replay(const level *lv) { return lv->raw.kind == F_FILE || !lv->raw.past; }

// ---------------------------------------------------------------------------
// Documents and mail (--documents). A PDF is a container of pages, each
// page's text a member; a mail file a container of messages, each a
// container of its parts, whose decoded bytes are opened in turn as any
// member's are; an Office part's text stands in for its XML. The
// extractors hand out what they find as events (extract.h); everything
// they produce counts against the file's limit.

// "tarvik: Error reading document [member] PATH; TEXT[TAIL]", the
// extractor's text escaped, about the current path; seq as note takes it.
static void doc_note(level *lv, long long seq, bool member, const char *text, size_t len, const char *tail)
{
    if (told_above(lv))
        return;
    unpack *u = lv->u;
    u->failures++;
    char raw[REASON_CAPACITY], why[REASON_CAPACITY];
    snprintf(raw, sizeof raw, "%.*s", (int)len, text);
    escape_path(raw, why, sizeof why);
    note(u, seq, "tarvik: Error reading document%s %.1200s; %s%s\n", member ? " member" : "", u->shown, why, tail);
}

// The extractors, loaded at the first document in this process; null,
// and why, when they cannot be. The module lies beside the program or in
// DOCUMENT_MODULE_DIR from it, and is loaded only when it belongs to root
// or to this user and nobody else may change it: a program copied to /tmp
// must not load what another user put beside it.
static const document_api *documents_api(const char **why)
{
    static const document_api *api;
    static char reason[REASON_CAPACITY];
    *why = reason;
    if (api || reason[0])
        return api;
    char exe[PATH_CAPACITY];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    char *slash = n > 0 ? (char *)memrchr(exe, '/', (size_t)n) : nullptr;
    if (!slash) {
        snprintf(reason, sizeof reason, "the document reader cannot be found: %s", strerror(errno));
        return nullptr;
    }
    *slash = '\0';
    snprintf(reason, sizeof reason, "the document reader %s is not installed", DOCUMENT_MODULE);
    for (const char *dir : {"", "/" DOCUMENT_MODULE_DIR}) {
        char path[2 * PATH_CAPACITY];
        snprintf(path, sizeof path, "%s%s/%s", exe, dir, DOCUMENT_MODULE);
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) {
            if (fd >= 0)
                close(fd);
            continue;
        }
        if (!S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH))) {
            snprintf(reason, sizeof reason, "the document reader %s may be changed by others: not loaded", DOCUMENT_MODULE);
            close(fd);
            break;
        }
        char by_fd[64];
        snprintf(by_fd, sizeof by_fd, "/proc/self/fd/%d", fd);
        void *module = dlopen(by_fd, RTLD_NOW | RTLD_LOCAL);
        close(fd);
        api = module ? (const document_api *)dlsym(module, DOCUMENT_API) : nullptr;
        if (!api) {
            char escaped[REASON_CAPACITY / 2];
            escape_path(dlerror(), escaped, sizeof escaped);
            snprintf(reason, sizeof reason, "the document reader cannot be loaded: %s", escaped);
        }
        break;
    }
    return api;
}

// What an extractor said about the document itself, held to its end.
struct doc_held {
    char text[REASON_CAPACITY];
    size_t len;
};

static void hold(doc_held &h, const char *text, size_t len)
{
    if (h.len == 0) {
        h.len = len < sizeof h.text ? len : sizeof h.text - 1;
        memcpy(h.text, text, h.len);
    }
}

// The document's own message, once its members are searched; plain when
// its bytes are to be searched as they are instead.
static void tell_held(level *lv, const doc_held &h, bool plain)
{
    if (h.len)
        doc_note(lv, 0, false, h.text, h.len, plain ? "; searched as a plain file" : "");
}

// A PDF's pages, each as it is extracted.
struct pdf_walk {
    level *lv;
    member_out out;
    size_t mark, shown_mark;
    doc_held held;
};

static void end_page(pdf_walk &w)
{
    out_end(w.out);
    w.lv->in_member = false;
    tell_cut(w.lv->u);
    leave_member(w.lv->u, w.mark, w.shown_mark);
}

static int pdf_event(void *ctx, int event, const char *bytes, size_t len)
{
    pdf_walk &w = *(pdf_walk *)ctx;
    level *lv = w.lv;
    unpack *u = lv->u;
    switch (event) {
    case EXTRACT_BEGIN:
        w.mark = enter_member(u, bytes, len, &w.shown_mark);
        begin_member(lv);
        lv->members++;
        out_begin(w.out, u);
        break;
    case EXTRACT_DATA: {
        long long n = expand(u, (long long)len);
        lv->got += n;
        out_data(w.out, bytes, (size_t)n);
        if (u->ended)
            return EXTRACT_STOP;
        break;
    }
    case EXTRACT_END:
        end_page(w);
        break;
    case EXTRACT_MESSAGE:
        if (lv->in_member)
            doc_note(lv, w.out.seq, true, bytes, len, "");
        else
            hold(w.held, bytes, len);
        break;
    }
    return EXTRACT_GO_ON;
}

// The PDF's bytes, all of them: poppler reads a PDF from its end. The file
// on disk is mapped; a member is read into memory as a zip is.
static bool pdf_search(level *lv, const document_api *api)
{
    feed *f = lv->stream;
    const char *data;
    size_t len;
    void *map = MAP_FAILED;
    struct stat st;
    if (f->kind == F_FILE) {
        if (fstat(f->fd, &st) != 0 || st.st_size <= 0)
            return true;
        len = (size_t)st.st_size;
        map = mmap(nullptr, len, PROT_READ, MAP_PRIVATE, f->fd, 0);
        if (map == MAP_FAILED)
            return true;
        data = (const char *)map;
    } else {
        peek(f, IN_MEMORY_MAX + 1);
        if (!f->whole) {
            char why[96];
            int n = snprintf(why, sizeof why, "a PDF not on disk is read up to %lld MiB only", IN_MEMORY_MAX >> 20);
            doc_note(lv, 0, false, why, (size_t)n, can_replay(lv) ? "; searched as a plain file" : "");
            return can_replay(lv);
        }
        data = (const char *)f->head;
        len = f->head_len;
    }
    pdf_walk w = {};
    w.lv = lv;
    int r = api->pdf_text(data, len, pdf_event, &w);
    if (lv->in_member)
        end_page(w);
    if (map != MAP_FAILED)
        munmap(map, len);
    bool plain = r == EXTRACT_FAILED && can_replay(lv) && !told_above(lv);
    tell_held(lv, w.held, plain);
    tell_cut(lv->u);
    return plain;
}

// Mail: the members open, a message and the part being read, or messages
// inside one another. The bytes of the innermost are gathered until it
// ends, or until a member begins inside it (a message's header block,
// searched as the message).
enum { MAIL_OPEN_MAX = ARCHIVE_DEPTH + 2 };

struct mail_open {
    size_t mark, shown_mark;
    bool parent;    // a member began inside it
    bool excluded;  // by -n
    doc_held held;  // what was said about it
};

struct mail_walk {
    level *lv;
    int open;
    mail_open m[MAIL_OPEN_MAX];
    unsigned char *buf;
    size_t len, cap;
    bool short_of_memory;
    doc_held held;
};

static void emit_bytes(unpack *u, const unsigned char *p, size_t n)
{
    member_out o;
    out_begin(o, u);
    out_data(o, p, n);
    out_end(o);
}

// The gathered bytes of member k, which has ended: a container or a
// document opened as a member's bytes are, where the nesting limit leaves
// room for it, else searched as they are.
static void search_gathered(mail_walk &w, int k)
{
    level *lv = w.lv;
    unpack *u = lv->u;
    if (w.len == 0 || w.m[k].excluded)
        return;
    int depth = lv->depth + 1 + k;
    if (depth < ARCHIVE_DEPTH && k > 0) {
        // Its bytes are all there: a stream held whole.
        level *in = inner_level(lv, depth, w.buf, w.cap);
        in->raw.head_len = w.len;
        in->raw.whole = true;
        int was = u->depth;
        u->depth = depth;
        bool plain = search_level(in);
        u->depth = was;
        close_level(in);
        if (!plain)
            return;
    }
    emit_bytes(u, w.buf, w.len);
}

// The innermost member's gathered bytes, and what was said about it.
static void flush_open(mail_walk &w)
{
    mail_open &top = w.m[w.open - 1];
    search_gathered(w, w.open - 1);
    w.len = 0;
    if (w.short_of_memory) {
        static const char why[] = "out of memory: the rest of it is not searched";
        hold(top.held, why, sizeof why - 1);
        w.short_of_memory = false;
    }
    if (top.held.len) {
        doc_note(w.lv, 0, true, top.held.text, top.held.len, "");
        top.held.len = 0;
    }
}

static void gather(mail_walk &w, const char *bytes, size_t n)
{
    if (w.short_of_memory)
        return;
    if (w.len + n > w.cap) {
        size_t cap = w.cap ? w.cap : 64 << 10;
        while (cap < w.len + n)
            cap *= 2;
        unsigned char *b = (unsigned char *)realloc(w.buf, cap);
        if (!b) {
            w.short_of_memory = true;
            return;
        }
        w.buf = b;
        w.cap = cap;
    }
    memcpy(w.buf + w.len, bytes, n);
    w.len += n;
}

static void end_open(mail_walk &w)
{
    level *lv = w.lv;
    mail_open &top = w.m[w.open - 1];
    if (!top.parent)
        flush_open(w);
    else if (top.held.len)
        doc_note(lv, 0, true, top.held.text, top.held.len, "");
    tell_cut(lv->u);
    leave_member(lv->u, top.mark, top.shown_mark);
    w.open--;
    lv->in_member = w.open > 0;
}

static int mail_event(void *ctx, int event, const char *bytes, size_t len)
{
    mail_walk &w = *(mail_walk *)ctx;
    level *lv = w.lv;
    unpack *u = lv->u;
    switch (event) {
    case EXTRACT_BEGIN: {
        if (w.open == MAIL_OPEN_MAX)
            return EXTRACT_STOP;  // deeper than the levels mail_parts was given
        if (w.open > 0 && !w.m[w.open - 1].parent) {
            flush_open(w);
            w.m[w.open - 1].parent = true;
        }
        mail_open &m = w.m[w.open++];
        m.mark = enter_member(u, bytes, len, &m.shown_mark);
        m.parent = false;
        m.held.len = 0;
        char name[PATH_CAPACITY + 1];
        snprintf(name, sizeof name, "%.*s", (int)len, bytes);
        m.excluded = is_allowed_file_type(name);
        begin_member(lv);
        lv->members++;
        break;
    }
    case EXTRACT_DATA: {
        long long n = expand(u, (long long)len);
        lv->got += n;
        gather(w, bytes, (size_t)n);
        if (u->ended)
            return EXTRACT_STOP;
        break;
    }
    case EXTRACT_END:
        end_open(w);
        break;
    case EXTRACT_MESSAGE:
        hold(w.open ? w.m[w.open - 1].held : w.held, bytes, len);
        break;
    }
    return EXTRACT_GO_ON;
}

static long feed_read(void *ctx, unsigned char *buf, size_t cap)
{
    const unsigned char *p;
    long n = pull((feed *)ctx, &p, cap);
    if (n > 0)
        memcpy(buf, p, (size_t)n);
    return n;
}

static bool mail_search(level *lv, int kind, const document_api *api)
{
    unpack *u = lv->u;
    // Each message is a container, and so is what is opened of its parts.
    int levels = ARCHIVE_DEPTH - 1 - lv->depth;
    if (levels < 1 || !rewind_feed(lv->stream))
        return can_replay(lv);
    for (int d = lv->depth + 1; d < ARCHIVE_DEPTH; d++)
        u->levels[d].held_len = 0;
    mail_walk *w = new (std::nothrow) mail_walk();
    if (!w)
        return can_replay(lv);
    w->lv = lv;
    int r = api->mail_parts(kind, levels, feed_read, lv->stream, mail_event, w);
    // Cut short: what was gathered is searched.
    while (w->open > 0)
        end_open(*w);
    bool plain = r == EXTRACT_FAILED && !told_above(lv) && rewind_feed(lv->stream);
    tell_held(lv, w->held, plain);
    tell_cut(u);
    free(w->buf);
    delete w;
    return plain;
}

// lv holds no container: a document is searched as one. Returns whether
// its bytes are to be searched as they are.
static bool search_document(level *lv)
{
    feed *f = lv->stream;
    int mail = MAIL_NONE;
    int kind = document_of(f->head, f->head_len, &mail);
    if (kind == DOC_NONE)
        return can_replay(lv);
    const char *why;
    const document_api *api = documents_api(&why);
    if (!api) {
        doc_note(lv, 0, false, why, strlen(why), can_replay(lv) ? "; searched as a plain file" : "");
        return can_replay(lv);
    }
    return kind == DOC_PDF ? pdf_search(lv, api) : mail_search(lv, mail, api);
}

// An Office part's text, in place of its XML, as lv's current member.
struct office_walk {
    level *lv;
    member_out out;
};

static long office_read(void *ctx, unsigned char *buf, size_t cap)
{
    const unsigned char *p;
    size_t n = member_piece((level *)ctx, &p, cap);
    if (n > 0)
        memcpy(buf, p, n);
    return (long)n;
}

static int office_event(void *ctx, int event, const char *bytes, size_t len)
{
    office_walk &w = *(office_walk *)ctx;
    if (event == EXTRACT_DATA && !out_data(w.out, bytes, len))
        return EXTRACT_STOP;
    if (event == EXTRACT_MESSAGE)
        doc_note(w.lv, w.out.seq, true, bytes, len, "");
    return EXTRACT_GO_ON;
}

static void office_member(level *lv)
{
    const char *why;
    const document_api *api = documents_api(&why);
    if (!api) {
        doc_note(lv, 0, true, why, strlen(why), "; searched as a plain file");
        search_member(lv);
        return;
    }
    office_walk w;
    w.lv = lv;
    out_begin(w.out, lv->u);
    lv->seq = w.out.seq;
    api->office_text(office_read, lv, office_event, &w);
    out_end(w.out);
    tell_member(lv);
}

// Opens lv and walks it. Returns true when its bytes are to be searched as
// they are instead: it is no container, or one that could not be opened or
// of which nothing could be read, which is told.
static bool search_level(level *lv)
{
    unpack *u = lv->u;
    lv->searched_at = u->searched;
    lv->failures_at = u->failures;
    char why[REASON_CAPACITY];
    keep_streams(lv, true);
    lv->kind = open_level(lv, why, sizeof why);
    keep_streams(lv, false);
    switch (lv->kind) {
    case PLAIN:
        if (!why[0] && run_state.documents)
            return search_document(lv) && !told_above(lv);
        if (why[0] && !told_above(lv)) {
            note_container(lv, why, can_replay(lv) ? "; searched as a plain file" : "");
            release_held(u);
        }
        return !told_above(lv) && can_replay(lv);
    case EMPTY:
        return false;
    case COMPRESSED:
        walk_compressed(lv);
        break;
    default:
        walk_members(lv);
        break;
    }
    bool plain = u->searched == lv->searched_at && u->failures > lv->failures_at && !told_above(lv) && can_replay(lv);
    if (plain)
        tell_searched_plain(lv);
    release_held(u);
    return plain;
}

// libarchive turns names into the locale's characters: UTF-8 ones, on the
// decoder's thread only, so that none is lost.
static locale_t utf8;
static unpack *the_unpack;

void prepare_archive_decoder()
{
    if (!utf8)
        utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    if (!the_unpack)
        the_unpack = new (std::nothrow) unpack;
}

int decode_archive(const decode_job &job)
{
    prepare_archive_decoder();
    unpack *u = the_unpack;
    if (!u)
        return DECODED_PLAIN;
    locale_t was = utf8 ? uselocale(utf8) : (locale_t)0;
    run_state_t &rs = run_state;
    u->fd = job.fd;
    u->path_len = strnlen(job.path, MEMBER_PATH_CAPACITY);
    memcpy(u->path, job.path, u->path_len);
    u->path[u->path_len] = '\0';
    u->shown_len = escape_path(u->path, u->shown, sizeof u->shown);
    const char *slash = strrchr(u->path, '/');
    char base[4 * PATH_CAPACITY + 1];
    u->status_at = u->shown_len - escape_path(slash ? slash + 1 : u->path, base, sizeof base);
    u->budget = EXPAND_RATIO * (job.size > EXPAND_FLOOR ? job.size : (long long)EXPAND_FLOOR);
    u->member_max = rs.member_max > 0 ? rs.member_max : MEMBER_MAX;
    u->expanded = 0;
    u->ended = u->cut_due = false;
    u->seq = u->searched = u->failures = 0;
    u->depth = 0;

    level *top = &u->levels[0];
    memset(top, 0, sizeof *top);
    top->u = u;
    top->state = MEMBER_READING;
    init_feed(&top->raw, top, F_FILE, u->filehead, SNIFF_SIZE);
    top->raw.fd = job.fd;
    top->path_len = u->path_len;
    top->shown_len = u->shown_len;
    top->name_at = slash ? (size_t)(slash + 1 - u->path) : 0;
    lseek(job.fd, 0, SEEK_SET);
    bool plain = search_level(top);
    close_level(top);
    tell_cut(u);
    release_held(u);
    if (utf8)
        uselocale(was);
    return plain ? DECODED_PLAIN : DECODED_MEMBERS;
}

// The same with --documents: documents and mail are containers too.
int decode_documents(const decode_job &job)
{
    run_state.documents = 1;
    int r = decode_archive(job);
    run_state.documents = 0;
    return r;
}

// ---------------------------------------------------------------------------
// The search.

int search_file(const char *path)
{
    if (!run_state.decompress)
        return tarvik(path);
    static scan_state_t *own = new (std::nothrow) scan_state_t;
    if (!own)
        return tarvik(path);
    int fd = open_file(path);
    if (fd < 0)
        return -1;
    return search_open_file(*own, path, fd, run_state.currfile_size);
}

int search_open_file(scan_state_t &s, const char *path, int fd, long long size)
{
    if (!run_state.decompress || !may_hold_members(fd))
        return scan_open_file(s, path, fd);
    int kind = run_state.documents ? DECODE_DOCUMENTS : DECODE_ARCHIVE;
    if (decode_file(s, path, fd, size, kind) == DECODED_MEMBERS || stop_signal) {
        close(fd);
        return SEARCHED_MEMBERS;
    }
    // No container, or none that could be opened: the file's own bytes.
    lseek(fd, 0, SEEK_SET);
    return scan_open_file(s, path, fd);
}
