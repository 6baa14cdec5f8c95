// Walking a container's members level by level: decode_archive, the
// decoder of archives and compressed files.
#include "discovery/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include "discovery/extension.h"
#include "discovery/mail_parts.h"
#include "discovery/office_text.h"
#include "report/output.h"
#include "base/run_state.h"

// The level at depth for the current member of up, its bytes read into
// head (cap bytes) as they are kept.
level *inner_level(level *up, int depth, unsigned char *head, size_t cap)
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
void search_member(level *lv)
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
bool can_replay(const level *lv) { return lv->raw.kind == F_FILE || !lv->raw.past; }

// Opens lv and walks it. Returns true when its bytes are to be searched as
// they are instead: it is no container, or one that could not be opened or
// of which nothing could be read, which is told.
bool search_level(level *lv)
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
