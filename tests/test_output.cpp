// Outputs that block, fill up, close or are shared: a run never hangs,
// its log never holds a torn line, and the summary counts what was written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>

#include "detect/scanner.h"
#include "helpers.h"
#include "report/output.h"
#include "base/run_state.h"
#include "run/summary.h"

namespace {

void make_dir(const std::string &path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

const int numbers = 4096;

long matches_in(const std::string &out)
{
    static const std::regex matches("Credit card matches->\t\t([0-9]+)\n");
    std::smatch m;
    return std::regex_search(out, m, matches) ? std::stol(m[1]) : -1;
}

// Everything the FIFO holds, read without waiting.
std::string drain(int fd)
{
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, (size_t)n);
    return out;
}

struct Blocked : ThreadModes {
    TempDir dir;
    std::string big = dir / "big";
    void SetUp() override { make_long_scan(big, numbers); }

    // The signal once the run is blocked on its output.
    RunOptions when_blocked(int sig)
    {
        RunOptions opt = mid_scan(big, sig);
        opt.read_past = -1;
        opt.once_asleep = true;
        opt.timeout = 30;
        return opt;
    }
};

THREAD_MODES(Blocked);

const int stops[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};

// The log is a FIFO that is open but never read. What it took is whole
// lines, and they are what the summary counts.
TEST_P(Blocked, StopWhileTheLogBlocks)
{
    std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (int sig : stops) {
        SCOPED_TRACE(strsignal(sig));
        int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        RunResult r = run_tarvik({"-o", fifo, big}, when_blocked(sig));
        std::string got = drain(reader);
        close(reader);
        EXPECT_EQ(r.status, 255);
        EXPECT_LT(r.after_signal, 3) << "what cannot be written a second after the stop is given up";
        EXPECT_EQ(r.err, stopped_by(sig) + "tarvik: Unable to write results to " + fifo + "; errno=4\n");
        long n = matches_in(r.out);
        EXPECT_GT(n, 0);
        EXPECT_LT(n, numbers);
        EXPECT_EQ(between(r.out, summary_text(1, n)), "");
        EXPECT_EQ(got, visa_lines(big, n));
    }
}

// Standard output is a pipe that is read only after the run. Without -o
// it holds the results, and the summary, which cannot get through, is
// lost; with -o only the summary is.
TEST_P(Blocked, StopWhileStandardOutputBlocks)
{
    for (int sig : stops) {
        SCOPED_TRACE(strsignal(sig));
        RunOptions opt = when_blocked(sig);
        opt.pipe = STUCK_PIPE;
        RunResult r = run_tarvik({big}, opt);
        EXPECT_EQ(r.status, 255);
        EXPECT_LT(r.after_signal, 3) << "what cannot be written a second after the stop is given up";
        EXPECT_EQ(r.err, stopped_by(sig) + "tarvik: Unable to write results to standard output; errno=4\n");
        std::string out = mask_clock(r.out), head = banner_text();
        ASSERT_EQ(out.compare(0, head.size(), head), 0) << out;
        std::string lines = out.substr(head.size());
        long n = (long)std::count(lines.begin(), lines.end(), '\n');
        EXPECT_GT(n, 0);
        EXPECT_EQ(lines, visa_lines(big, n));

        std::string log = dir / "log";
        unlink(log.c_str());
        RunResult logged = run_tarvik({"-o", log, "-s", big}, opt);
        EXPECT_EQ(logged.status, 0);
        EXPECT_LT(logged.after_signal, 3);
        EXPECT_EQ(logged.err, stopped_by(sig));
        EXPECT_EQ(mask_clock(logged.out).compare(0, head.size(), head), 0);
        EXPECT_EQ(logged.out.find("Files searched"), std::string::npos);
        EXPECT_EQ(read_file(log), visa_lines(big, numbers));
    }
}

// ulimit -f: an ordinary write failure, not death by SIGXFSZ.
TEST_P(Blocked, FileSizeLimitIsAWriteFailure)
{
    std::string log = dir / "log";
    RunOptions opt;
    opt.env = race_env();
    opt.file_size_limit = 100013;
    opt.timeout = 60;
    RunResult r = run_tarvik({"-o", log, big}, opt);
    long n = 100013 / (long)(visa_line(big).size() + 1);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "tarvik: Unable to write results to " + log + "; errno=27\n");
    EXPECT_EQ(between(r.out, summary_text(1, n)), "");
    EXPECT_EQ(read_file(log), visa_lines(big, n));
}

// A write that fails part way through a line: the file is cut back to its
// last whole line, and what was in it before stays.
TEST_P(Blocked, FailedWriteLeavesOnlyWholeLines)
{
    const long limit = 100013, line = (long)visa_line(big).size() + 1;
    std::string earlier;
    for (int i = 0; i < 100; i++)
        earlier += "an earlier line\n";
    ASSERT_NE((limit - (long)earlier.size()) % line, 0) << "the limit must fall inside a line";
    std::string log = dir / "log";
    write_file(log, earlier);
    chmod(log.c_str(), 0600);
    RunOptions opt;
    opt.file_size_limit = limit;
    opt.timeout = 60;
    RunResult r = run_tarvik({"-o", log, big}, opt);
    long n = (limit - (long)earlier.size()) / line;
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "tarvik: Unable to write results to " + log + "; errno=27\n");
    EXPECT_EQ(between(r.out, summary_text(1, n)), "");
    EXPECT_EQ(read_file(log), earlier + visa_lines(big, n));

    // Results on standard output, a file: no summary gets in after them.
    std::string out = dir / "out";
    write_file(out, "");
    opt.stdout_path = out;
    RunResult to_file = run_tarvik({big}, opt);
    EXPECT_EQ(to_file.status, 255);
    EXPECT_EQ(to_file.err, "tarvik: Unable to write results to standard output; errno=27\n");
    std::string text = read_file(out);
    size_t head = text.find(big + "\t");
    ASSERT_NE(head, std::string::npos);
    ASSERT_NE((limit - (long)head) % line, 0) << "the limit must fall inside a line";
    EXPECT_EQ(mask_clock(text.substr(0, head)), banner_text());
    EXPECT_EQ(text.substr(head), visa_lines(big, (limit - (long)head) / line));

    // The status line, redrawn in place with no line feed, fills the file:
    // it is cut back to the banner's last line. The results go on into
    // the log, and the run ends well.
    std::string half = dir / "half";
    make_sparse(half, 512LL << 20, "");
    write_file(out, "");
    opt.file_size_limit = 4096;
    RunResult status = run_tarvik({"-o", "/dev/null", "-s", half}, opt);
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(status.err, "");
    EXPECT_EQ(mask_clock(read_file(out)), banner_text());
}

struct Output : ThreadModes {};
THREAD_MODES(Output);

// With -o, a standard output closed by its reader ends the run as a stop
// does, then by SIGPIPE. Every file's results are in the log whole, for
// the files searched before the count lines (more than the pipe holds)
// met the closed pipe.
TEST_P(Output, ClosedStandardOutputEndsTheRunByPipe)
{
    TempDir dir;
    make_dir(dir / "t");
    const int files = 300, per_file = 150;
    std::string cards;
    for (int i = 0; i < per_file; i++)
        cards += visa + " ";
    for (int i = 0; i < files; i++)
        write_file(dir / "t/" + std::string(250, 'n') + std::to_string(i), cards);
    RunOptions opt = in_dir(dir.path);
    opt.wrapper = {"bash", "-c", "set -o pipefail; \"$0\" \"$@\" | head -c 10"};
    RunResult r = run_tarvik({"-o", "log", "-c", "t"}, opt);
    EXPECT_EQ(r.status, 128 + SIGPIPE);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "\ntarvik 1.");
    std::string log = read_file(dir / "log");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n');
    std::map<std::string, int> per_path;
    static const std::regex line("(t/n{250}[0-9]+)\tVISA\t4000056655665556");
    for (const std::string &l : sorted_lines(log)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        per_path[m[1]]++;
    }
    EXPECT_GT(per_path.size(), 0u);
    EXPECT_LT(per_path.size(), (size_t)files);
    for (const auto &p : per_path)
        EXPECT_EQ(p.second, per_file) << p.first;
}

// Closed standard descriptors are held, so the log never takes their
// numbers: it holds result lines and nothing else.
TEST_P(Output, ClosedStandardDescriptorsAreHeld)
{
    TempDir dir;
    make_dir(dir / "t");
    write_card(dir / "t/a");
    ASSERT_EQ(symlink("nowhere", (dir / "t/dangling").c_str()), 0);
    const std::string stat_failed = "get_file_stat: File t/dangling not found, can't get stat info\n"
                                    "proc_dir_list: file t/dangling not found, can't stat\n";
    struct Case {
        std::vector<int> closed;
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    const Case cases[] = {
        {{1}, {"-o", "log", "-s", "t"}, 0, "", stat_failed},
        // The banner fails: results cannot be written, and the run ends.
        {{1}, {"t"}, 255, "", "tarvik: Unable to write results to standard output; errno=9\n"},
        {{2}, {"-o", "log", "-c", "t"}, 0, "t/a: 1 hits\n", ""},
        {{0, 1, 2}, {"-o", "log", "-c", "t"}, 0, "", ""},
        {{0}, {"-o", "log", "t"}, 0, "", stat_failed},
    };
    for (const Case &c : cases) {
        std::string closed;
        for (int fd : c.closed)
            closed += std::to_string(fd) + " ";
        SCOPED_TRACE(c.args[0] + ", closed " + closed);
        unlink((dir / "log").c_str());
        RunOptions opt = in_dir(dir.path);
        opt.closed = c.closed;
        RunResult r = run_tarvik(c.args, opt);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(sorted_lines(r.err), sorted_lines(c.err));
        bool out_open = std::find(c.closed.begin(), c.closed.end(), 1) == c.closed.end();
        EXPECT_EQ(out_open ? between(r.out, summary_text(1, 1)) : r.out, c.out);
        EXPECT_EQ(c.args[0] == "-o" ? read_file(dir / "log") : "", c.args[0] == "-o" ? visa_line("t/a") + "\n" : "");
    }
}

// Four runs append to one log at once: with O_APPEND and writes that end
// on a line, they interleave whole lines only.
TEST_P(Output, ConcurrentRunsAppendOnlyWholeLines)
{
    TempDir dir;
    std::string big = dir / "big", log = dir / "log";
    const int n = 100000, runs = 4;
    std::string text;
    for (int i = 0; i < n; i++)
        text += visa + " ";
    write_file(big, text);
    RunOptions opt;
    opt.wrapper = {"bash", "-c",
                   "for i in 1 2 3 4; do \"$0\" \"$@\" >/dev/null & p=\"$p $!\"; done; s=0; "
                   "for i in $p; do wait $i || s=1; done; exit $s"};
    opt.timeout = 300;
    RunResult r = run_tarvik({"-b", "-o", log, big}, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> want;
    for (int i = 0; i < n; i++)
        for (int k = 0; k < runs; k++)
            want.push_back(visa_line(big) + "\t" + std::to_string(i * 17));
    std::sort(want.begin(), want.end());
    std::vector<std::string> got = sorted_lines(read_file(log));
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "spliced lines in the log";
}

// Counts past 2^31, as 480 links to one large track file reach, print
// whole with the same texts. Reading that much takes far too long for a
// test, so the counters start just below it.
TEST(Counters, PastTwoToTheThirtyOne)
{
    reset_state();
    Capture log;
    log.attach();
    const long long start = 2147483647LL;
    run_state.file_count = run_state.total_count = run_state.trackdatacount = start;
    run_state.tracksrch = run_state.tracktype1 = run_state.tracktype2 = 1;
    std::string f = TARVIK_SAMPLES "/track.txt";
    stat_for_scan(f);
    ASSERT_EQ(tarvik(f.c_str()), 0);
    EXPECT_EQ(sorted_lines(log.text()).size(), 2u);
    StdoutCapture out;
    cleanup_shtuff();
    EXPECT_EQ(mask_clock_and_seconds(out.text()),
              "\n\nFiles searched ->\t\t2147483648\nSearch time (seconds) ->\t0\n"
              "Credit card matches->\t\t2147483649\nTrack data pattern matches->\t2147483649\n\n"
              "\nLocal end time: <time>\n\n\n");
    reset_state();
}

// Every conversion prints as printf prints it, with its argument's own
// type; only the paths of %s are escaped.
TEST(Message, ConversionsAsPrintfPathsEscaped)
{
    reset_state();
    Capture err;
    out_stream saved = streams.err;
    out_attach(streams.err, fileno(err.f), "standard error");
    message("%i of %d, %zu %5.2f %c %x %lld %hhu %%\n", 1, 2, (size_t)3, 2.5, 'z', 255u, -4LL, (unsigned char)9);
    message("%.*s|%s|%*d|%-3u|%lu\n", 3, "a\tbcd", "x\ny", 4, 7, 8u, 4294967296UL);
    out_flush(streams.err);
    streams.err = saved;
    EXPECT_EQ(err.text(), "1 of 2, 3  2.50 z ff -4 9 %\n"
                          "a\\tb|x\\ny|   7|8  |4294967296\n");
    reset_state();
}

}  // namespace
