// The decoder's messages about containers and members. Paths are shown as
// result lines show them; every reason of libarchive's is escaped.
#include "discovery/unpack.h"

#include <archive.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "discovery/decoder.h"
#include "report/output.h"

static void send_note(const char *text, size_t n) { decoded_note(0, text, n); }

// The messages held by levels that had searched nothing, each ending its
// line (it was held without its end, for a tail): a member or another
// message comes.
void release_held(unpack *u)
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
void note(unpack *u, long long seq, const char *fmt, ...)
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
bool told_above(const level *lv)
{
    if (lv->u->ended)
        return true;
    for (const level *l = lv->up; l; l = l->up)
        if (l->state == MEMBER_FAILED || l->state == MEMBER_CUT)
            return true;
    return false;
}

void reason_of(struct archive *a, char *out, size_t cap)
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
void note_container(level *lv, const char *reason, const char *tail)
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
void tell_searched_plain(level *lv)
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
void tell_member(level *lv)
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
