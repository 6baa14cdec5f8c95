/*
 * Carries one scan's settings into the global run record and its results back out, then explains
 * how two results differ. A caller sets the options before scanning and takes the counters
 * afterwards. It fills in the log and output texts of each outcome itself, since nothing here
 * reads them. The comparison goes from log to standard output to counters and reports just the
 * first of these that differs.
 */
#include "outcome.h"

#include <stdio.h>

#include <set>
#include <vector>

#include "detect/scanner.h"
#include "report/output.h"
#include "base/run_state.h"

void set_scan_options(const scan_options &o, int log_fd)
{
    out_attach(streams.log, log_fd, "log");
    run_state.logfilename = "log";
    run_state.print_byte_offset = o.b;
    run_state.print_filename_only = o.f;
    run_state.print_epoch_time = o.e;
    run_state.print_julian_time = o.j;
    run_state.tracktype1 = o.t1;
    run_state.tracktype2 = o.t2;
    // Derived, not an option of its own: on as soon as either track type is asked for.
    run_state.tracksrch = o.t1 || o.t2;
    run_state.limit_file_results = o.limit;
    run_state.newstatus = o.status;
    run_state.as_written = o.as_written;
    run_state.issuers = o.issuers;
}

void take_counters(outcome &o)
{
    // Flushed first, so that lines still buffered reach the log file before the caller reads it
    // back.
    out_flush(streams.log);
    o.total = run_state.total_count;
    o.files = run_state.file_count;
    o.track = run_state.trackdatacount;
    // Unlike the other three, this count lives in the scan record, not in run_state.
    o.hits = run_scan().file_hit_count;
}

// The lines of text, ended by line feeds or, on the status line, carriage
// returns.
static std::vector<std::string> lines_of(const std::string &text)
{
    // Starting with one empty line keeps back() valid. Ends stay attached, so "a\nb" gives "a\n"
    // and "b", and a missing final line feed shows as a difference.
    std::vector<std::string> lines(1);
    for (char c : text) {
        lines.back() += c;
        if (c == '\n' || c == '\r')
            lines.emplace_back();
    }
    // Text that ends in a line end, or is empty, leaves an unused last entry.
    if (lines.back().empty())
        lines.pop_back();
    return lines;
}

// The line as C text, without its end, so that control bytes show.
static std::string shown(const std::string &line)
{
    std::string out;
    size_t n = line.size() - (!line.empty() && (line.back() == '\n' || line.back() == '\r'));
    for (size_t i = 0; i < n; i++) {
        // Unsigned, so that byte 0xe9 prints as \xe9 and is not sign-extended to \xffffffe9.
        unsigned char c = (unsigned char)line[i];
        char esc[8];
        if (c >= 0x20 && c < 0x7f && c != '\\')
            out += (char)c;
        else if (c == '\t')
            out += "\\t";
        else {
            snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        }
    }
    return out;
}

// The first line that differs, and how many lines each has that the other
// lacks.
static std::string text_difference(const char *what, const std::string &got, const std::string &want)
{
    std::vector<std::string> g = lines_of(got), w = lines_of(want);
    size_t first = 0;
    while (first < g.size() && first < w.size() && g[first] == w[first])
        first++;
    if (first == g.size() && first == w.size())
        return "";
    // Multisets count repeats: got a, a, b against wanted a, b, c leaves one extra a and one
    // missing c. Lines merely reordered give 0 missing and 0 extra.
    std::multiset<std::string> only_g(g.begin(), g.end()), only_w;
    for (const std::string &line : w) {
        auto it = only_g.find(line);
        if (it != only_g.end())
            only_g.erase(it);
        else
            only_w.insert(line);
    }
    return std::string(what) + ": line " + std::to_string(first + 1) + " differs (" + std::to_string(g.size()) +
           " lines, wanted " + std::to_string(w.size()) + "; " + std::to_string(only_w.size()) + " missing, " +
           std::to_string(only_g.size()) + " extra)\n  got:    " + (first < g.size() ? shown(g[first]) : "(none)") +
           "\n  wanted: " + (first < w.size() ? shown(w[first]) : "(none)");
}

std::string outcome_difference(const outcome &got, const outcome &want)
{
    std::string d = text_difference("log", got.log, want.log);
    if (d.empty())
        d = text_difference("standard output", got.out, want.out);
    // Compared only once both texts agree, as a differing line says more than a differing count.
    if (d.empty() && (got.total != want.total || got.files != want.files || got.track != want.track ||
                      got.hits != want.hits))
        d = "counters (total, files, track, hits): got " + std::to_string(got.total) + ", " +
            std::to_string(got.files) + ", " + std::to_string(got.track) + ", " + std::to_string(got.hits) +
            "; wanted " + std::to_string(want.total) + ", " + std::to_string(want.files) + ", " +
            std::to_string(want.track) + ", " + std::to_string(want.hits);
    return d;
}
