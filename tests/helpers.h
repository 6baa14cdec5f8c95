// Shared test fixtures: run state reset, temporary trees, captured
// streams, and running the built binary as a user would.
#ifndef TARVIK_TEST_HELPERS_H
#define TARVIK_TEST_HELPERS_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "detect/scan_state.h"

// Every field back to zero, as at process start, those of test_scan and
// run_scan too.
void reset_state();

// A scan record for tests that drive the detection chain themselves.
scan_state_t &test_scan();

// head and the digit that makes it pass the Luhn check.
std::string luhn_complete(const std::string &head);

// text with every line that begins with path beginning with name instead.
std::string replace_path(const std::string &text, const std::string &path, const std::string &name);

// Whether /proc/cpuinfo lists every feature of a kernel's list (as
// "avx2,popcnt"); false for a feature it has no name for.
bool cpuinfo_has(const char *features);

// The kernel the tests use by default: the one TARVIK_KERNEL names, or the
// best.
const char *default_kernel();

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);

// A fresh directory that anybody may enter, removed with its contents.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// A file that stands in for the log once attach()ed; text() is what was
// written to it.
struct Capture {
    FILE *f;
    Capture();
    ~Capture();
    void attach();
    std::string text();
};

// Standard output of this process redirected to a file for a while.
struct StdoutCapture {
    int saved;
    FILE *f;
    StdoutCapture();
    ~StdoutCapture();
    std::string text();
};

enum Pipe {
    NO_PIPE,
    SLOW_PIPE,                   // standard output a pipe, drained slowly from the signal on
    CLOSED_PIPE,                 // standard output a pipe that nobody reads
    STUCK_PIPE,                  // standard output a pipe read only once the run is over
};

struct RunOptions {
    std::string program;         // run this binary instead of tarvik
    bool as_nobody = false;      // drop root's privileges, so permissions bite
    std::vector<std::string> wrapper;  // run the binary under this command
    std::vector<std::string> env;      // "NAME=value" set for the child
    std::string cwd;             // run there
    std::string stdout_path;     // send standard output there instead of capturing it
    Pipe pipe = NO_PIPE;
    std::vector<int> closed;     // descriptors closed for the child
    long long file_size_limit = -1;  // RLIMIT_FSIZE for the child, in bytes
    int signal = 0;              // send this signal...
    int signals = 1;             // ...this many times...
    std::function<void()> action;  // ...or do this instead...
    std::string once_open;       // ...once the child has this file (absolute path) open,
    off_t read_past = -1;        // has read beyond this offset of it,
    bool by_decoder = false;     // (with true, a decoder process of the child has)
    bool once_asleep = false;    // and (also without once_open) its writing thread sleeps on its output
    double timeout = 120;        // seconds before the child is killed
    bool measure_rss = false;    // fill in max_rss_kb
};

struct RunResult {
    int status;                  // exit status, or 128 + signal
    std::string out, err;
    long max_rss_kb;             // the child's peak resident set, the test's own pages
                                 // among them; with measure_rss the run's alone
    double after_signal;         // seconds from the signal or action to the child's end, or -1
};

// Runs the built binary. In a ThreadModes test or under both_thread_modes
// it runs with that mode's TARVIK_THREADS, unless opt.env names its own.
RunResult run_tarvik(const std::vector<std::string> &args, const RunOptions &opt = RunOptions());

// The TARVIK_THREADS that run_tarvik gives a run: 0 leaves it as the
// environment has it, and so the machine's default.
extern int thread_mode;

// Whatever a run shows may differ between the one-thread path and the
// threaded one, so such tests run in both, whatever the machine's cores:
// each TEST_P of a suite made so runs as Suite.Name/OneThread
// (TARVIK_THREADS=1) and as Suite.Name/FourThreads (TARVIK_THREADS=4).
//
//     struct Walk : ThreadModes {};
//     THREAD_MODES(Walk);
//     TEST_P(Walk, Something) { RunResult r = run_tarvik({"t"}); ... }
struct ThreadModes : ::testing::TestWithParam<int> {
    ThreadModes() { thread_mode = GetParam(); }
    ~ThreadModes() override { thread_mode = 0; }
};
std::string thread_mode_name(const ::testing::TestParamInfo<int> &mode);
#define THREAD_MODES(suite) INSTANTIATE_TEST_SUITE_P(, suite, ::testing::Values(1, 4), thread_mode_name)

// The same for a part of a plain TEST: check runs once in each mode, its
// failures traced with the mode.
void both_thread_modes(const std::function<void()> &check);

// The clock texts of the banner and the summary, replaced by "<time>".
std::string mask_clock(const std::string &out);

// The same, and the search time read as 0 seconds, for runs that take long.
std::string mask_clock_and_seconds(const std::string &out);

// What a run prints on standard output around its results.
std::string banner_text();
std::string summary_text(long files, long matches, int track = -1);

// The line on standard error of a search that the stop signal sig ended.
std::string stopped_by(int sig);

// out without the banner before it and the given summary after it, or
// "<not framed>" when either is not there; clocks and seconds masked.
std::string between(const std::string &out, const std::string &summary);

// The status line's redraws come at every whole megabyte and whenever the
// clock has moved on: only the first kind is the same in every run. A
// redraw shows the file and its megabytes; the sequence of those with 1 MB
// or more, repeats dropped, takes the place of all of them. The clocks of
// the banner and the summary are masked.
std::string normal_status(const std::string &out);

// The lines of text, sorted: a walk meets entries in the file system's order.
std::vector<std::string> sorted_lines(const std::string &text);

// Runs the fixture script at script with /usr/bin/python3, which writes its
// files into dir and names each on a line, followed by a tab and why when it
// could not be made; returns those it could not make, with the reasons.
// What the script prints on standard error is in dir/errors. Once made, by
// any process, a dir of the same script is taken as it is.
std::map<std::string, std::string> make_fixtures(const std::string &script, const std::string &dir);

// Options for a run in directory cwd.
RunOptions in_dir(const std::string &cwd);

// A file holding one VISA test number, and the result line it yields.
extern const std::string visa;
void write_card(const std::string &path);
std::string visa_line(const std::string &path);

// Records the identity of the file at path, as the walk's stat does before
// a scan, which checks it; the file times stay as they are.
void stat_for_scan(const std::string &path);

// The names in dir, "." and ".." among them, as readdir gives them.
std::vector<std::string> readdir_order(const std::string &dir);

// The processes that hold the file at path open and run as decoders.
std::vector<pid_t> decoders_of(const std::string &path);

// Adds files c0, c1, ... holding a number to dir until one of them comes
// after every entry named in odd in readdir's order, so a walk is seen to
// go on past those; returns their names.
std::vector<std::string> cards_after(const std::string &dir, const std::vector<std::string> &odd);

// A sparse file of size bytes holding data at its start.
void make_sparse(const std::string &path, long long size, const std::string &data);

// A file far larger than any scanner gets through before a test stops it
// (64 GiB, sparse, and read whole under tests/race_shim, which hides its
// holes: race_env), with n numbers at its start: visa_lines(path, n) are
// their results. mid_scan's signal comes once the scan is 8 MiB in, when
// all of them have been found; its options put the run under the shim.
void make_long_scan(const std::string &path, int n);
std::string visa_lines(const std::string &path, int n);
RunOptions mid_scan(const std::string &path, int sig);

// The peak RSS a run with this many worker threads stays within: 8 MiB,
// and 512 KiB for each worker. Sanitizers add their own, so their builds
// do not check it.
long rss_bound_kb(int workers);
bool sanitized();

// The environment for a run under tests/race_shim: files named
// vanish-before-stat* and vanish-before-open* disappear just in time,
// those named swap-for-* are swapped, and no file has holes.
std::vector<std::string> race_env();

// The environment for a run with the shim (a library) preloaded.
std::vector<std::string> preload_env(const std::string &shim);

#endif
