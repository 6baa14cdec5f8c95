// The two reports: the run of one thread writes at once; a worker's
// report puts the same bytes, formatted here, into its sink's records.
#include "report/report.h"

#include <limits.h>
#include <string.h>

#include "report/output.h"
#include "report/result.h"
#include "report/sink.h"
#include "report/status.h"
#include "base/run_state.h"

// The walk's longest path (2048 bytes) escaped, and a -c line that names it.
enum { SHOWN_PATH_MAX = 4 * 4 * 2048 + 1, HIT_LINE_MAX = SHOWN_PATH_MAX + 31 };

void report_hit_count(report_t &r, const char *path, long long hits)
{
    char name[SHOWN_PATH_MAX];
    escape_path(path, name, sizeof name);
    r.hit_count(r, name, hits);
}

int match_counted(scan_state_t &s)
{
    return ++s.file_hit_count >= s.result_limit || stop_signal ? REPORT_STOP : REPORT_GO_ON;
}

// ---------------------------------------------------------------------------
// At once: the totals counted in the run's record.

static int direct_match(report_t &, scan_state_t &s, const char *type, int len, long long offset, int track)
{
    char line[RESULT_LINE_MAX];
    size_t n = format_result(s, type, len, offset, track, line);
    int answer = match_counted(s);
    if (track != TRACK_NONE)
        run_state.trackdatacount++;
    out_result(line, n);
    return answer;
}

static void direct_file_start(report_t &, scan_state_t &, const char *, const char *) { run_state.file_count++; }

static void direct_tick(report_t &, const scan_state_t &s, long long pos)
{
    if (s.status_name)
        update_status_named(s.status_name, pos + 2);
    else
        update_status(s.currfilename, pos + 2);
}

static void direct_message(report_t &, long long, const char *text, size_t len)
{
    out_text(streams.err, text, len);
    out_flush(streams.err);
}

static void direct_hit_count(report_t &, const char *shown, long long hits)
{
    char line[HIT_LINE_MAX];
    out_text(streams.out, line, format_hit_count(shown, hits, line, sizeof line));
}

// One thread scans a file whole: it has no segments.
static void no_head_from(report_t &, long long) {}
static void no_head_ends(report_t &, long long, int) {}

report_t direct_report = {direct_match,     direct_file_start, direct_tick,  direct_message,
                          direct_hit_count, no_head_from,      no_head_ends, nullptr};

// ---------------------------------------------------------------------------
// Into a sink: the writer counts and draws what it writes.

static int sink_match(report_t &r, scan_state_t &s, const char *type, int len, long long offset, int track)
{
    char line[RESULT_LINE_MAX];
    size_t n = format_result(s, type, len, offset, track, line);
    sink_put(r.sink, R_RESULT, track != TRACK_NONE, s.result_pos, line, n);
    return match_counted(s);
}

// The writer draws the status line with the name as the status line shows
// it (flag 1), or the path.
static void sink_file_start(report_t &r, scan_state_t &, const char *path, const char *shown)
{
    const char *name = shown ? shown : path;
    sink_put(r.sink, R_BEGIN, shown != nullptr, -1, name, strlen(name));
}


// The writer draws the status line: it needs the file's first byte, every
// whole megabyte, and now and then a chance to show that the clock has
// moved.
enum { STATUS_CHANCE = STATUS_MEGABYTE / 4 };

static void sink_tick(report_t &r, const scan_state_t &, long long pos)
{
    if (pos == 0 || (pos + 2) % STATUS_CHANCE == 0)
        sink_put(r.sink, R_STATUS, 0, pos, nullptr, 0);
}

static void sink_message(report_t &r, long long pos, const char *text, size_t len)
{
    sink_put(r.sink, R_ERR, 0, pos, text, len);
}

static void sink_hit_count(report_t &r, const char *shown, long long hits)
{
    char line[HIT_LINE_MAX];
    sink_put(r.sink, R_OUT, 0, -1, line, format_hit_count(shown, hits, line, sizeof line));
}

static void sink_head_from(report_t &r, long long pos) { r.sink->head_end = pos; }

static void sink_head_ends(report_t &r, long long pos, int whole)
{
    if (r.sink->head_end < 0)
        return;
    r.sink->head_end = -1;
    sink_put(r.sink, R_HEAD, whole, pos, nullptr, 0);
}

report_t sink_report(sink_t *sink)
{
    return {sink_match, sink_file_start, sink_tick, sink_message, sink_hit_count, sink_head_from, sink_head_ends, sink};
}
