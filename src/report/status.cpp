/*
 * Draws the status line over itself on standard output. Both entry points end in draw, which
 * decides from the count and the clock whether a redraw is due, blanks the old line and writes the
 * new one. status_line carries the last length and time from call to call.
 */
#include "report/status.h"

#include <stdio.h>
#include <string.h>

#include "report/output.h"

time_t (*status_clock)(time_t *) = time;
status_memory status_line;

static void draw(const char *base, bool escaped, long long count);

void update_status(const char *path, long long count)
{
    const char *slash = strrchr(path, '/');
    draw(slash ? slash + 1 : path, false, count);
}

void update_status_named(const char *name, long long count)
{
    draw(name, true, count);
}

static void draw(const char *base, bool escaped, long long count)
{
    if (count % STATUS_MEGABYTE) {
        // Count 2 is a file's first byte. Count 5000 returns here; 8192 goes on to the clock and
        // is drawn only in a later second.
        if (count != 2 && count % STATUS_STRIDE)
            return;
        if (status_clock(nullptr) <= status_line.status_lastupdate)
            return;
    }

    out_printf(streams.out, "%*s\r", status_line.status_msglength, " ");

    time_t now = status_clock(nullptr);
    struct tm tm_zero = {};
    const struct tm *tm = localtime(&now);
    if (!tm)
        tm = &tm_zero;

    // A name too long for the 511-character line is cut, never the line's end.
    char head[64], tail[64], name[512], line[512];
    int head_len = snprintf(head, sizeof head, "[%02i:%02i:%02i File: ", tm->tm_hour, tm->tm_min, tm->tm_sec);
    int tail_len = snprintf(tail, sizeof tail, " - Processed: %lldMB]\r", count / STATUS_MEGABYTE);
    // With a head of 16 and a tail of 19, room is 477, NUL included: 476 characters of name fill
    // the line to 511.
    size_t room = sizeof line - (size_t)head_len - (size_t)tail_len;
    if (escaped)
        snprintf(name, room, "%s", base);
    else
        escape_path(base, name, room);
    int n = snprintf(line, sizeof line, "%s%s%s", head, name, tail);
    status_line.status_msglength = n < (int)sizeof line ? n : (int)sizeof line - 1;

    out_text(streams.out, line, (size_t)status_line.status_msglength);
    out_flush(streams.out);
    status_line.status_lastupdate = status_clock(nullptr);
}
