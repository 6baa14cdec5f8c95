// --decompress. A file whose content libarchive takes for an archive or a
// compressed file is searched member by member, each regular member as a
// file of its own named container{member}; a member that is a container
// itself is opened from the member's stream, to ARCHIVE_DEPTH levels.
// Nothing decompressed is written anywhere: the members' bytes go to the
// scanner in blocks, as a file's would.
//
// The decoding side walks the containers and turns them into records (a
// member begins, a block of its bytes, it ends, a message); the searching
// side, the caller's thread, scans and writes everything in the records'
// order. A large file is decoded on a thread of its own, so that decoding
// and scanning overlap; a small one in line, record by record.
#include "discovery/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <errno.h>
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <new>

#include "detect/scanner.h"
#include "discovery/extension.h"
#include "discovery/walk.h"
#include "report/output.h"
#include "report/sink.h"
#include "run/run_state.h"

enum {
    // A member's first bytes, by which libarchive tells whether it is a
    // container. One that fits is read from memory, where it can seek.
    SNIFF_SIZE = 256 << 10,
    READ_SIZE = 256 << 10,        // one read of the file on disk
    ZEROS_SIZE = 64 << 10,        // the holes of sparse members come from here
    CHANNEL_SLOTS = 4,            // records between a decoding thread and the search
    RECORD_BLOCKS = 4,            // blocks of a record: fewer hand-overs between the threads
    THREAD_MIN_SIZE = 1 << 20,    // smaller files are decoded in line
    MEMBER_PATH_CAPACITY = 4 * PATH_CAPACITY,
    NOTE_CAPACITY = 3 * 1024,
};

static const unsigned char zeros[ZEROS_SIZE] = {0};

// ---------------------------------------------------------------------------
// Records and the channel that carries them.

enum { REC_MEMBER, REC_DATA, REC_END, REC_NOTE, REC_DONE };

struct record {
    int kind;
    int len;          // bytes of data; for REC_MEMBER the path's length
    int name_at;      // REC_MEMBER: where the status line's name begins
    long long seq;    // the member it belongs to
    unsigned char data[RECORD_BLOCKS * BLOCK_SIZE + OVER_READ];
};

struct channel {
    bool threaded;
    record *slots;    // CHANNEL_SLOTS of them, or one in line
    int head, count;  // the first filled slot, and how many are filled
    pthread_mutex_t lock;
    pthread_cond_t filled, emptied;
};

// ---------------------------------------------------------------------------
// The decoding side's state: the containers open inside one another.

enum { PLAIN, DAMAGED, EMPTY, ARCHIVE, COMPRESSED };      // what a source holds
enum { MEMBER_READING, MEMBER_DONE, MEMBER_FAILED, MEMBER_CUT };

struct unpack;
struct level;

// Where a container's bytes come from: the file on disk, or the member of
// the container above, whose first bytes were read into buf beforehand.
struct source {
    int fd;                    // the file on disk, or -1
    unsigned char *buf;
    size_t len, at;            // bytes in buf, and the next one to hand out
    bool whole;                // buf holds the whole member
    bool pulled;               // bytes past buf were handed out
    level *up;
};

struct level {
    unpack *u;
    level *up;                 // the container this one is a member of
    struct archive *a;
    source src;
    int first_r;               // the first header, read when it was opened
    struct archive_entry *first_e;
    size_t path_len;           // the container's own path
    size_t name_at;            // where its own name begins in the path
    bool dead;                 // libarchive gave up on it
    char doubt[NOTE_CAPACITY / 2];   // why compressed data is no archive, though it began like one

    // Its current member.
    int state;
    long long pos, got;        // offset of the next byte; bytes taken
    long long hole;            // zeros due before next
    const unsigned char *next;
    size_t next_len;
    char reason[NOTE_CAPACITY / 2];  // why it failed, was cut or is in doubt
    bool warned;               // libarchive doubts the bytes it gave (a bad CRC)
    bool told;                 // the reason is out
};

struct unpack {
    char path[MEMBER_PATH_CAPACITY + 1];
    size_t path_len;
    long long budget, expanded;  // bytes the file may expand to, and has
    long long member_max;
    bool ended;                  // the budget is spent: nothing more of the file
    long long seq;               // members begun
    long long searched;          // members with a byte handed to the search
    bool failed;                 // an error was told
    int fd;                      // the file on disk
    int result;                  // it held a container
    size_t name_at;              // where the current member's name begins in path
    level levels[ARCHIVE_DEPTH];
    unsigned char sniff[ARCHIVE_DEPTH - 1][SNIFF_SIZE];
    unsigned char filebuf[READ_SIZE];
    channel ch;
    std::atomic<int> cancel;          // the search is stopping
    std::atomic<long long> skip_seq;  // the member whose scan is over (-l)

    // The searching side: the scan of each member, or of the file itself;
    // its own record, or the caller's.
    scan_state_t own_scan;
    scan_state_t *scan;
    char member_path[MEMBER_PATH_CAPACITY + 1];
    long long scanning;          // the member being scanned, or 0
};

static void take(unpack *u, record *r);

// ---------------------------------------------------------------------------
// The channel. In line, a record is taken as soon as it is filled; with a
// thread, the decoding side fills free slots in turn and the searching
// side takes them in the same order.

static record *acquire(unpack *u)
{
    channel &ch = u->ch;
    if (!ch.threaded)
        return &ch.slots[0];
    pthread_mutex_lock(&ch.lock);
    while (ch.count == CHANNEL_SLOTS)
        pthread_cond_wait(&ch.emptied, &ch.lock);
    record *r = &ch.slots[(ch.head + ch.count) % CHANNEL_SLOTS];
    pthread_mutex_unlock(&ch.lock);
    return r;
}

static void publish(unpack *u, record *r)
{
    channel &ch = u->ch;
    if (!ch.threaded) {
        take(u, r);
        return;
    }
    pthread_mutex_lock(&ch.lock);
    ch.count++;
    pthread_cond_signal(&ch.filled);
    pthread_mutex_unlock(&ch.lock);
}

// The kernels load up to OVER_READ bytes past the last block of a record:
// they must find bytes written there, not what the heap left.
static void publish_data(unpack *u, record *r)
{
    memset(r->data + r->len, 0, OVER_READ);
    publish(u, r);
}

static record *first_filled(unpack *u)
{
    channel &ch = u->ch;
    pthread_mutex_lock(&ch.lock);
    while (ch.count == 0)
        pthread_cond_wait(&ch.filled, &ch.lock);
    record *r = &ch.slots[ch.head];
    pthread_mutex_unlock(&ch.lock);
    return r;
}

static void release_first(unpack *u)
{
    channel &ch = u->ch;
    pthread_mutex_lock(&ch.lock);
    ch.head = (ch.head + 1) % CHANNEL_SLOTS;
    ch.count--;
    pthread_cond_signal(&ch.emptied);
    pthread_mutex_unlock(&ch.lock);
}

// The member's scan is over, or the whole search.
static bool halted(unpack *u, long long seq)
{
    return u->cancel.load(std::memory_order_relaxed) || u->skip_seq.load(std::memory_order_relaxed) == seq;
}

// ---------------------------------------------------------------------------
// Messages. Every path and every reason of libarchive's is escaped as a
// result line's path is.

// path[0, len) escaped into out.
static void escaped_path(unpack *u, size_t len, char *out, size_t cap)
{
    char kept = u->path[len];
    u->path[len] = '\0';
    escape_path(u->path, out, cap);
    u->path[len] = kept;
}

static void note(unpack *u, const char *fmt, ...)
{
    record *r = acquire(u);
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf((char *)r->data, NOTE_CAPACITY, fmt, ap);
    va_end(ap);
    r->kind = REC_NOTE;
    r->len = n < NOTE_CAPACITY ? n : NOTE_CAPACITY - 1;
    publish(u, r);
}

// Whether what goes wrong in lv was caused, and told, above it: the member
// it is read from failed or was cut.
static bool told_above(const level *lv)
{
    for (const level *l = lv->up; l; l = l->up)
        if (l->state == MEMBER_FAILED || l->state == MEMBER_CUT)
            return true;
    return false;
}

static const char *reason_of(struct archive *a)
{
    const char *s = archive_error_string(a);
    return s && *s ? s : "no reason given";
}

// "tarvik: Error reading archive PATH; REASON[TAIL]" for the container lv.
static void note_container(level *lv, const char *reason, const char *tail)
{
    if (told_above(lv))
        return;
    char name[4 * MEMBER_PATH_CAPACITY + 1], why[NOTE_CAPACITY / 2];
    escaped_path(lv->u, lv->path_len, name, sizeof name);
    escape_path(reason, why, sizeof why);
    lv->u->failed = true;
    note(lv->u, "tarvik: Error reading archive %.1200s; %s%s\n", name, why, tail);
}

// Why lv's current member failed or was cut, once its bytes are searched.
static void tell_member(level *lv)
{
    bool cut = lv->state == MEMBER_CUT;
    if (lv->told || (lv->state != MEMBER_FAILED && !cut && !lv->warned) || told_above(lv))
        return;
    lv->told = true;
    char name[4 * MEMBER_PATH_CAPACITY + 1];
    escaped_path(lv->u, lv->u->path_len, name, sizeof name);
    if (!cut) {
        lv->u->failed = true;
        note(lv->u, "tarvik: Error reading archive member %.1200s; %s\n", name, lv->reason);
    } else {
        note(lv->u, "tarvik: Cut archive member %.1200s after %lld bytes%s\n", name, lv->got, lv->reason);
    }
}

// ---------------------------------------------------------------------------
// The bytes of a member, as libarchive gives them, holes filled with zeros,
// counted against the limits.

static void fail_member(level *lv, int state, const char *fmt, ...)
{
    lv->state = state;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(lv->reason, sizeof lv->reason, fmt, ap);
    va_end(ap);
}

// Up to max bytes of lv's current member, not copied; 0 at its end.
static size_t member_piece(level *lv, const unsigned char **p, size_t max)
{
    unpack *u = lv->u;
    if (lv->state != MEMBER_READING || u->ended)
        return 0;
    while (lv->next_len == 0 && lv->hole == 0) {
        const void *b;
        size_t n;
        la_int64_t off;
        int r = archive_read_data_block(lv->a, &b, &n, &off);
        if (r == ARCHIVE_EOF) {
            lv->state = MEMBER_DONE;
            return 0;
        }
        if (r != ARCHIVE_OK) {
            char why[sizeof lv->reason];
            escape_path(reason_of(lv->a), why, sizeof why);
            if (r == ARCHIVE_WARN) {
                // The bytes come all the same; the doubt is told at the end.
                if (!lv->warned)
                    fail_member(lv, MEMBER_READING, "%s", why);
                lv->warned = true;
            } else {
                fail_member(lv, MEMBER_FAILED, "%s", why);
                lv->dead = r == ARCHIVE_FATAL;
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
    // The limits cut it exactly where they are passed.
    if ((long long)n > u->budget - u->expanded) {
        n = (size_t)(u->budget - u->expanded);
        char file[4 * PATH_CAPACITY + 1];
        escaped_path(u, u->levels[0].path_len, file, sizeof file);
        fail_member(lv, MEMBER_CUT, "; %.1000s has expanded to %lld bytes, its limit; the rest of it is not searched",
                    file, u->budget);
        u->ended = true;
    }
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
    u->expanded += (long long)n;
    return n;
}

// ---------------------------------------------------------------------------
// libarchive's side of a source.

static la_ssize_t source_read(struct archive *a, void *data, const void **buf)
{
    source *s = (source *)data;
    if (s->fd >= 0) {
        for (;;) {
            ssize_t n = read(s->fd, s->buf, s->len);
            if (n >= 0) {
                *buf = s->buf;
                return n;
            }
            if (errno != EINTR) {
                archive_set_error(a, errno, "%s", strerror(errno));
                return -1;
            }
        }
    }
    if (s->at < s->len) {
        *buf = s->buf + s->at;
        size_t n = s->len - s->at;
        s->at = s->len;
        return (la_ssize_t)n;
    }
    if (s->whole)
        return 0;
    s->pulled = true;
    const unsigned char *p;
    size_t n = member_piece(s->up, &p, (size_t)1 << 30);
    *buf = p;
    return (la_ssize_t)n;
}

static la_int64_t source_seek(struct archive *, void *data, la_int64_t offset, int whence)
{
    source *s = (source *)data;
    if (s->fd >= 0)
        return lseek(s->fd, (off_t)offset, whence);
    long long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (long long)s->at : (long long)s->len;
    long long to = base + offset;
    if (to < 0 || to > (long long)s->len)
        return ARCHIVE_FATAL;
    s->at = (size_t)to;
    return to;
}

static la_int64_t source_skip(struct archive *, void *data, la_int64_t request)
{
    source *s = (source *)data;
    return lseek(s->fd, (off_t)request, SEEK_CUR) < 0 ? 0 : request;
}

// The source from its first byte again; false when that is gone.
static bool rewind_source(source *s)
{
    if (s->fd >= 0)
        return lseek(s->fd, 0, SEEK_SET) == 0;
    s->at = 0;
    return !s->pulled;
}

// ---------------------------------------------------------------------------
// Opening a container: what libarchive takes the source's bytes for.

// Only these formats and filters: no raw format for uncompressed data, no
// mtree, no empty file taken for an empty archive.
static struct archive *new_reader(bool compressed_only)
{
    struct archive *a = archive_read_new();
    if (!a)
        return nullptr;
    if (compressed_only) {
        archive_read_support_format_raw(a);
    } else {
        archive_read_support_format_zip(a);
        archive_read_support_format_tar(a);
        archive_read_support_format_cpio(a);
        archive_read_support_format_7zip(a);
        archive_read_support_format_iso9660(a);
        // Compressed data that is no archive: kept only with a filter.
        archive_read_support_format_raw(a);
        // A zip member's bytes are searched whatever its checksum says;
        // computing it would cost a tenth of the time.
        archive_read_set_format_option(a, "zip", "ignorecrc32", "1");
    }
    archive_read_support_filter_gzip(a);
    archive_read_support_filter_bzip2(a);
    archive_read_support_filter_xz(a);
    archive_read_support_filter_zstd(a);
    archive_read_support_filter_lz4(a);
    return a;
}

static int kind_of(struct archive *a, int opened, int header, bool filtered)
{
    if (opened != ARCHIVE_OK)
        return DAMAGED;
    bool raw = archive_format(a) == ARCHIVE_FORMAT_RAW;
    if (header == ARCHIVE_EOF)
        return filtered ? EMPTY : PLAIN;
    if (raw && !filtered)
        return PLAIN;
    if (header != ARCHIVE_OK && header != ARCHIVE_WARN)
        return DAMAGED;
    return raw ? COMPRESSED : ARCHIVE;
}

// Opens lv's source and reads the first header. lv->a stays open for an
// archive or a compressed file; otherwise reason says why it is not one,
// and zip and filtered whether libarchive took it for a zip archive and
// found a compression.
static int try_open(level *lv, bool compressed_only, bool seek, char *reason, size_t cap, bool *zip,
                    bool *filtered)
{
    struct archive *a = new_reader(compressed_only);
    if (!a) {
        snprintf(reason, cap, "%s", strerror(ENOMEM));
        return DAMAGED;
    }
    archive_read_set_callback_data(a, &lv->src);
    archive_read_set_read_callback(a, source_read);
    if (seek)
        archive_read_set_seek_callback(a, source_seek);
    if (lv->src.fd >= 0)
        archive_read_set_skip_callback(a, source_skip);
    int opened = archive_read_open1(a);
    lv->first_e = nullptr;
    lv->first_r = opened == ARCHIVE_OK ? archive_read_next_header(a, &lv->first_e) : opened;
    *filtered = archive_filter_count(a) > 1;
    int kind = kind_of(a, opened, lv->first_r, *filtered);
    if (kind == ARCHIVE || kind == COMPRESSED) {
        lv->a = a;
        return kind;
    }
    snprintf(reason, cap, "%s", reason_of(a));
    *zip = (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
    archive_read_free(a);
    return kind;
}

// Opens the container whose bytes lv->src gives, if it is one. One that
// libarchive takes for a container but cannot open is told, and searched
// as a plain file.
static int open_container(level *lv)
{
    char reason[NOTE_CAPACITY / 2], first[sizeof reason];
    bool zip = false, filtered = false, seek = lv->src.fd >= 0 || lv->src.whole;
    lv->a = nullptr;
    lv->doubt[0] = '\0';
    int kind = try_open(lv, false, seek, reason, sizeof reason, &zip, &filtered);
    if (kind == EMPTY) {
        // Compressed data that begins like an empty tar is compressed data.
        kind = PLAIN;
        if (rewind_source(&lv->src))
            kind = try_open(lv, true, seek, reason, sizeof reason, &zip, &filtered);
    } else if (kind == DAMAGED && zip && seek && rewind_source(&lv->src)) {
        // A zip whose central directory is damaged or gone: its members
        // can still be read one after the other.
        memcpy(first, reason, sizeof first);
        kind = try_open(lv, false, false, reason, sizeof reason, &zip, &filtered);
        if (kind == ARCHIVE)
            note_container(lv, first, "; its members are read without the central directory");
        else
            memcpy(reason, first, sizeof reason);
    }
    if (kind == DAMAGED && filtered && rewind_source(&lv->src)) {
        // Compressed data that begins like an archive but is none: what it
        // decompresses to is its one member, searched as it is.
        memcpy(first, reason, sizeof first);
        kind = try_open(lv, true, seek, reason, sizeof reason, &zip, &filtered);
        if (kind == COMPRESSED)
            escape_path(first, lv->doubt, sizeof lv->doubt);
        else
            memcpy(reason, first, sizeof reason);
    }
    if (kind == DAMAGED)
        note_container(lv, reason, "; searched as a plain file");
    return kind;
}

// Whether libarchive takes the file open as fd for a container, even a
// damaged one; fd is left at its start.
bool may_hold_members(int fd)
{
    static thread_local std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[READ_SIZE]);
    if (!buf)
        return true;
    level lv{};
    lv.src = {fd, buf.get(), READ_SIZE, 0, false, false, nullptr};
    char reason[NOTE_CAPACITY / 2];
    bool zip = false, filtered = false;
    int kind = try_open(&lv, false, true, reason, sizeof reason, &zip, &filtered);
    if (lv.a)
        archive_read_free(lv.a);
    return lseek(fd, 0, SEEK_SET) != 0 || kind != PLAIN;
}

// ---------------------------------------------------------------------------
// Walking a container's members.

static void walk_members(level *lv, int kind);

// Starts a member named name in the path; returns the path's length before.
static size_t enter_member(unpack *u, const char *name, size_t name_len)
{
    size_t mark = u->path_len, room = MEMBER_PATH_CAPACITY - mark;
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
    return mark;
}

static void leave_member(unpack *u, size_t mark)
{
    u->path_len = mark;
    u->path[mark] = '\0';
}

// The name of a compressed file's one member: the container's own name
// without the suffix of its compression.
struct suffix_rule {
    int filter;
    const char *suffix, *becomes;
};
static const suffix_rule suffix_rules[] = {
    {ARCHIVE_FILTER_GZIP, ".gz", ""},    {ARCHIVE_FILTER_GZIP, ".tgz", ".tar"},
    {ARCHIVE_FILTER_BZIP2, ".bz2", ""},  {ARCHIVE_FILTER_BZIP2, ".tbz2", ".tar"},
    {ARCHIVE_FILTER_BZIP2, ".tbz", ".tar"}, {ARCHIVE_FILTER_XZ, ".xz", ""},
    {ARCHIVE_FILTER_XZ, ".txz", ".tar"}, {ARCHIVE_FILTER_ZSTD, ".zst", ""},
    {ARCHIVE_FILTER_ZSTD, ".tzst", ".tar"}, {ARCHIVE_FILTER_LZ4, ".lz4", ""},
};

static size_t compressed_name(level *lv, char *out, size_t cap)
{
    unpack *u = lv->u;
    const char *name = u->path + lv->name_at;
    size_t len = lv->path_len - lv->name_at - (lv->up ? 1 : 0);  // a member's closing brace
    const char *becomes = nullptr;
    int filter = archive_filter_code(lv->a, 0);
    for (const suffix_rule &r : suffix_rules) {
        size_t n = strlen(r.suffix);
        if (r.filter == filter && len > n && strncasecmp(name + len - n, r.suffix, n) == 0) {
            len -= n;
            becomes = r.becomes;
            break;
        }
    }
    return (size_t)snprintf(out, cap, "%.*s%s", (int)len, name, becomes ? becomes : "");
}

// lv's current member searched as a file: first, the bytes already read
// from it, then the rest.
static void emit_member(level *lv, const unsigned char *first, size_t first_len)
{
    unpack *u = lv->u;
    long long seq = ++u->seq;
    record *r = nullptr;
    bool begun = false;
    const unsigned char *p = first;
    size_t n = first_len;
    for (;;) {
        if (n == 0 && (n = member_piece(lv, &p, (size_t)1 << 30)) == 0)
            break;
        if (!begun) {
            // Counted once it has a byte, as the walk counts only files
            // that are not empty.
            begun = true;
            u->searched++;
            record *m = acquire(u);
            m->kind = REC_MEMBER;
            m->seq = seq;
            m->len = (int)u->path_len;
            m->name_at = (int)u->levels[0].name_at;
            memcpy(m->data, u->path, u->path_len + 1);
            publish(u, m);
        }
        if (!r) {
            r = acquire(u);
            r->kind = REC_DATA;
            r->seq = seq;
            r->len = 0;
        }
        size_t room = (size_t)(RECORD_BLOCKS * BLOCK_SIZE - r->len), k = n < room ? n : room;
        memcpy(r->data + r->len, p, k);
        r->len += (int)k;
        p += k;
        n -= k;
        if (r->len == RECORD_BLOCKS * BLOCK_SIZE) {
            publish_data(u, r);
            r = nullptr;
            if (halted(u, seq))
                break;
        }
    }
    if (r)
        publish_data(u, r);
    tell_member(lv);
    if (begun) {
        record *e = acquire(u);
        e->kind = REC_END;
        e->seq = seq;
        publish(u, e);
    }
}

// lv's current member: a container opened in turn, or searched as a file.
static void search_member(level *lv)
{
    unpack *u = lv->u;
    int depth = (int)(lv - u->levels);
    if (depth + 1 == ARCHIVE_DEPTH) {
        emit_member(lv, nullptr, 0);
        return;
    }
    unsigned char *buf = u->sniff[depth];
    size_t have = 0, n;
    const unsigned char *p;
    while (have < SNIFF_SIZE && (n = member_piece(lv, &p, SNIFF_SIZE - have)) > 0) {
        memcpy(buf + have, p, n);
        have += n;
    }
    if (have == 0)
        return;
    level *in = &u->levels[depth + 1];
    in->u = u;
    in->up = lv;
    in->src = {-1, buf, have, 0, lv->state != MEMBER_READING, false, lv};
    in->path_len = u->path_len;
    in->dead = false;
    // The member's own name, after the last '/' within its braces.
    in->name_at = u->name_at;
    for (size_t i = u->name_at; i + 1 < u->path_len; i++)
        if (u->path[i] == '/')
            in->name_at = i + 1;
    int kind = open_container(in);
    if (kind == ARCHIVE || kind == COMPRESSED) {
        walk_members(in, kind);
        archive_read_free(in->a);
        in->a = nullptr;
        return;
    }
    emit_member(lv, buf, have);
}

// Where libarchive passes over a member's bytes by seeking: in the file on
// disk, not through a compression, and for no format that must decompress
// a whole block (7-Zip).
static bool skips_by_seeking(level *lv)
{
    return lv->src.fd >= 0 && archive_filter_count(lv->a) == 1 &&
           (archive_format(lv->a) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_7ZIP;
}

// The rest of lv's current member, not searched. Elsewhere libarchive
// would decompress it to pass over it, uncounted: it is read here instead,
// counted against the file's limit, so that no bomb escapes it by being
// passed over (after -l, -n, or a member's own limit).
static void pass_over(level *lv)
{
    unpack *u = lv->u;
    if ((lv->state != MEMBER_READING && lv->state != MEMBER_CUT) || u->ended || skips_by_seeking(lv))
        return;
    long long n = (long long)lv->next_len;
    lv->next_len = 0;
    for (;;) {
        if (n > u->budget - u->expanded) {
            char file[4 * PATH_CAPACITY + 1];
            escaped_path(u, u->levels[0].path_len, file, sizeof file);
            lv->got += u->budget - u->expanded;
            lv->told = false;
            fail_member(lv, MEMBER_CUT, "; %.1000s has expanded to %lld bytes, its limit; the rest of it is not searched",
                        file, u->budget);
            u->expanded = u->budget;
            u->ended = true;
            tell_member(lv);
            return;
        }
        u->expanded += n;
        lv->got += n;
        if (u->cancel.load(std::memory_order_relaxed))
            return;
        const void *b;
        size_t len;
        la_int64_t off;
        int r = archive_read_data_block(lv->a, &b, &len, &off);
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            return;  // its end, or an error that the next header tells
        n = (long long)len;
    }
}

// Whether the walk of lv's members is over before the next header: reading
// it passes over the rest of the current member.
static bool walk_over(level *lv)
{
    return lv->u->ended || lv->u->cancel.load(std::memory_order_relaxed) || lv->dead;
}

static void walk_members(level *lv, int kind)
{
    unpack *u = lv->u;
    int r = lv->first_r;
    struct archive_entry *e = lv->first_e;
    la_int64_t retried_at = -1;
    for (;; r = walk_over(lv) ? ARCHIVE_EOF : archive_read_next_header(lv->a, &e)) {
        if (walk_over(lv) || r == ARCHIVE_EOF)
            return;
        if (r == ARCHIVE_RETRY) {
            // libarchive skips what it cannot read, told once, as long as it
            // gets on.
            la_int64_t at = archive_filter_bytes(lv->a, 0);
            if (at == retried_at)
                return;
            if (retried_at < 0)
                note_container(lv, reason_of(lv->a), "");
            retried_at = at;
            continue;
        }
        retried_at = -1;
        if (r != ARCHIVE_OK) {
            // The file on disk, of which nothing was read, is searched as
            // it is (unpack_file).
            bool as_plain = r == ARCHIVE_FATAL && !lv->up && u->searched == 0;
            note_container(lv, reason_of(lv->a), as_plain ? "; searched as a plain file" : "");
            if (r == ARCHIVE_FATAL)
                return;
            if (r == ARCHIVE_FAILED)
                continue;
        }
        char name_buf[PATH_CAPACITY + 1];
        const char *name;
        size_t name_len;
        if (kind == COMPRESSED) {
            name_len = compressed_name(lv, name_buf, sizeof name_buf);
            name = name_buf;
        } else {
            name = archive_entry_pathname(e);
            if (!name)
                name = archive_entry_pathname_utf8(e);
            if (!name)
                name = "?";
            name_len = strlen(name);
        }
        size_t mark = enter_member(u, name, name_len);
        if (lv->doubt[0]) {
            char member[4 * MEMBER_PATH_CAPACITY + 1];
            escaped_path(u, u->path_len, member, sizeof member);
            u->failed = true;
            note(u, "tarvik: Error reading archive %.1200s; %s; searched as a plain file\n", member, lv->doubt);
        }
        lv->state = MEMBER_READING;
        lv->pos = lv->got = lv->hole = 0;
        lv->next_len = 0;
        lv->told = lv->warned = false;
        // -n applies to the members' names too.
        if (archive_entry_filetype(e) == AE_IFREG && !is_allowed_file_type(name)) {
            // A compressed file's member is no archive: libarchive found none.
            if (kind == COMPRESSED)
                emit_member(lv, nullptr, 0);
            else
                search_member(lv);
            tell_member(lv);
        }
        // A compressed file has but one member, whose rest need not be read.
        if (kind != COMPRESSED)
            pass_over(lv);
        leave_member(u, mark);
        if (kind == COMPRESSED)
            return;
    }
}

// The file on disk. Returns 1 when it held a container that could be read.
static int unpack_file(unpack *u)
{
    // libarchive turns names into the locale's characters: UTF-8 ones, on
    // this thread only, so that none is lost.
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    locale_t was = utf8 ? uselocale(utf8) : (locale_t)0;
    level *top = &u->levels[0];
    top->u = u;
    top->up = nullptr;
    top->src = {u->fd, u->filebuf, READ_SIZE, 0, false, false, nullptr};
    top->path_len = u->path_len;
    top->dead = false;
    top->state = MEMBER_READING;
    const char *slash = strrchr(u->path, '/');
    top->name_at = slash ? (size_t)(slash + 1 - u->path) : 0;
    int kind = open_container(top);
    bool held = kind == ARCHIVE || kind == COMPRESSED;
    if (held) {
        walk_members(top, kind);
        archive_read_free(top->a);
        top->a = nullptr;
        // Nothing could be read of it: its own bytes are searched instead.
        if (u->failed && u->searched == 0)
            held = false;
    }
    if (utf8)
        uselocale(was);
    return held;
}

// ---------------------------------------------------------------------------
// The searching side.

static void take(unpack *u, record *r)
{
    run_state_t &rs = run_state;
    if (u->cancel.load(std::memory_order_relaxed))
        return;
    switch (r->kind) {
    case REC_MEMBER:
        memcpy(u->member_path, r->data, (size_t)r->len + 1);
        scan_stream_begin(*u->scan, u->member_path, u->member_path + r->name_at);
        u->scanning = r->seq;
        break;
    case REC_DATA:
        for (int at = 0; at < r->len && u->scanning == r->seq; at += BLOCK_SIZE) {
            int n = r->len - at < BLOCK_SIZE ? r->len - at : BLOCK_SIZE;
            if (scan_stream_block(*u->scan, r->data + at, n)) {
                u->scanning = 0;
                u->skip_seq.store(r->seq, std::memory_order_relaxed);
            }
        }
        break;
    case REC_END:
        if (u->scanning == r->seq)
            scan_stream_end(*u->scan);
        u->scanning = 0;
        if (!stop_signal && rs.print_file_hit_count && u->scan->file_hit_count > 0)
            print_hit_count(u->member_path, u->scan->file_hit_count);
        break;
    case REC_NOTE:
        // With threads, in its place among the worker's records.
        if (sink) {
            sink_put(R_ERR, 0, -1, r->data, (size_t)r->len);
        } else {
            out_text(rs.err, (const char *)r->data, (size_t)r->len);
            out_flush(rs.err);
        }
        break;
    }
    if (stop_signal)
        u->cancel.store(1, std::memory_order_relaxed);
}

static void *decode_thread(void *arg)
{
    unpack *u = (unpack *)arg;
    // Signals are the search's to take.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    u->result = unpack_file(u);
    record *r = acquire(u);
    r->kind = REC_DONE;
    publish(u, r);
    return nullptr;
}

// The file decoded on a thread of its own while the records are searched
// here. -1 when no thread could be had.
static int unpack_threaded(unpack *u)
{
    channel &ch = u->ch;
    ch.threaded = true;
    ch.head = ch.count = 0;
    pthread_t t;
    if (pthread_create(&t, nullptr, decode_thread, u) != 0) {
        ch.threaded = false;
        return -1;
    }
    for (;;) {
        record *r = first_filled(u);
        bool done = r->kind == REC_DONE;
        if (!done)
            take(u, r);
        release_first(u);
        if (done)
            break;
    }
    pthread_join(t, nullptr);
    ch.threaded = false;
    return u->result;
}

// One for each thread that searches, made when it first needs one.
struct unpack_owner {
    unpack *u = nullptr;
    ~unpack_owner()
    {
        if (!u)
            return;
        delete[] u->ch.slots;
        pthread_mutex_destroy(&u->ch.lock);
        pthread_cond_destroy(&u->ch.filled);
        pthread_cond_destroy(&u->ch.emptied);
        delete u;
    }
};

static unpack *the_unpack()
{
    static thread_local unpack_owner owner;
    if (owner.u)
        return owner.u;
    unpack *u = new (std::nothrow) unpack();
    if (!u)
        return nullptr;
    u->ch.slots = new (std::nothrow) record[CHANNEL_SLOTS];
    if (!u->ch.slots) {
        delete u;
        return nullptr;
    }
    pthread_mutex_init(&u->ch.lock, nullptr);
    pthread_cond_init(&u->ch.filled, nullptr);
    pthread_cond_init(&u->ch.emptied, nullptr);
    return owner.u = u;
}

int search_file(const char *path)
{
    unpack *u = run_state.decompress ? the_unpack() : nullptr;
    if (!u)
        return tarvik(path);
    int fd = open_file(path);
    if (fd < 0)
        return -1;
    return search_open_file(u->own_scan, path, fd, run_state.currfile_size);
}

int search_open_file(scan_state_t &s, const char *path, int fd, long long size)
{
    run_state_t &rs = run_state;
    unpack *u = rs.decompress ? the_unpack() : nullptr;
    if (!u)
        return scan_open_file(s, path, fd);
    u->scan = &s;

    u->path_len = strnlen(path, MEMBER_PATH_CAPACITY);
    memcpy(u->path, path, u->path_len);
    u->path[u->path_len] = '\0';
    u->budget = EXPAND_RATIO * (size > EXPAND_FLOOR ? size : (long long)EXPAND_FLOOR);
    u->member_max = rs.member_max > 0 ? rs.member_max : MEMBER_MAX;
    u->expanded = 0;
    u->ended = false;
    u->seq = 0;
    u->searched = 0;
    u->failed = false;
    u->scanning = 0;
    u->cancel.store(0);
    u->skip_seq.store(0);

    u->fd = fd;
    int held = -1;
    if (size >= THREAD_MIN_SIZE)
        held = unpack_threaded(u);
    if (held < 0)
        held = unpack_file(u);
    if (held || stop_signal) {
        close(fd);
        return SEARCHED_MEMBERS;
    }
    // No container, or none that could be opened: the file's own bytes.
    lseek(fd, 0, SEEK_SET);
    return scan_open_file(s, path, fd);
}
