// How a run ends: by signal in the middle of a long scan, on a failed
// result stream, and the summary's own lines.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "helpers.h"

namespace {

const std::string samples = TARVIK_SAMPLES;

const int numbers = 4096;

struct LongScan : ThreadModes {
    TempDir dir;
    std::string big = dir / "big";
    void SetUp() override { make_long_scan(big, numbers); }
};
THREAD_MODES(LongScan);

TEST_P(LongScan, EachSignalEndsTheRunWithEverythingCountedWritten)
{
    struct Case {
        int sig, times;
    };
    const Case cases[] = {{SIGHUP, 1}, {SIGTERM, 1}, {SIGINT, 1}, {SIGQUIT, 1}, {SIGINT, 2}, {SIGTERM, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(strsignal(c.sig) + std::string(" x") + std::to_string(c.times));
        RunOptions opt = mid_scan(big, c.sig);
        opt.signals = c.times;
        RunResult out = run_tarvik({big}, opt);
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(out.err, stopped_by(c.sig));
        EXPECT_EQ(between(out.out, summary_text(1, numbers)), visa_lines(big, numbers));

        std::string log = dir / "log";
        unlink(log.c_str());
        RunResult logged = run_tarvik({"-o", log, big}, opt);
        EXPECT_EQ(logged.status, 0);
        EXPECT_EQ(logged.err, stopped_by(c.sig));
        EXPECT_EQ(between(logged.out, summary_text(1, numbers)), "");
        EXPECT_EQ(read_file(log), visa_lines(big, numbers));
    }
}

// One thread or several, a search that a stop signal cut short says so in
// one line. A signal that comes once the search is over, while the
// summary is written, changes nothing: the summary is whole, and no line.
TEST_P(LongScan, AStopIsToldWhenItCutTheSearchShort)
{
    const std::string plain = samples + "/plain.txt";
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        RunOptions opt = mid_scan(big, sig);
        RunResult r = run_tarvik({big}, opt);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, stopped_by(sig));
        EXPECT_EQ(between(r.out, summary_text(1, numbers)), visa_lines(big, numbers));

        opt = RunOptions();
        opt.env = race_env();
        opt.env.push_back("RACE_SHIM_HOLD_SUMMARY=1");
        opt.signal = sig;
        opt.once_asleep = true;
        opt.timeout = 30;
        std::string log = dir / "log";
        unlink(log.c_str());
        RunResult after = run_tarvik({"-o", log, plain}, opt);
        EXPECT_EQ(after.status, 0);
        EXPECT_EQ(after.err, "");
        EXPECT_EQ(between(after.out, summary_text(1, 6)), "");
        EXPECT_EQ(sorted_lines(read_file(log)).size(), 6u);
    }
}

TEST_P(LongScan, OtherSignalsKeepTheirDefaultEffect)
{
    RunResult r = run_tarvik({big}, mid_scan(big, SIGUSR1));
    EXPECT_EQ(r.status, 128 + SIGUSR1);
    EXPECT_EQ(r.out.find("Files searched"), std::string::npos);
}

// Results that could not be written make the run fail, and end it at once;
// the summary still comes first, counting only what was written.
TEST_P(LongScan, ResultsThatCannotBeWrittenFailTheRun)
{
    const std::string plain = samples + "/plain.txt";
    const std::string no_log = "tarvik: Unable to write results to /dev/full; errno=28\n";
    const std::string no_out = "tarvik: Unable to write results to standard output; errno=28\n";

    RunResult log_full = run_tarvik({"-o", "/dev/full", plain});
    EXPECT_EQ(log_full.status, 255);
    EXPECT_EQ(log_full.err, no_log);
    EXPECT_EQ(mask_clock(log_full.out), banner_text() + summary_text(1, 0));

    RunOptions to_full;
    to_full.stdout_path = "/dev/full";
    RunResult out_full = run_tarvik({plain}, to_full);
    EXPECT_EQ(out_full.status, 255);
    EXPECT_EQ(out_full.err, no_out);

    // Only the summary is lost when the results went to a log.
    std::string log = dir / "log";
    RunResult summary_lost = run_tarvik({"-o", log, plain}, to_full);
    EXPECT_EQ(summary_lost.status, 0);
    EXPECT_EQ(summary_lost.err, "");
    EXPECT_EQ(sorted_lines(read_file(log)).size(), 6u);

    // The first failed write ends the scan of 64 GiB.
    RunOptions ends;
    ends.env = race_env();
    ends.timeout = 60;
    RunResult log_full_long = run_tarvik({"-o", "/dev/full", big}, ends);
    EXPECT_EQ(log_full_long.status, 255);
    EXPECT_EQ(log_full_long.err, no_log);
    EXPECT_EQ(between(log_full_long.out, summary_text(1, 0)), "");

    ends.stdout_path = "/dev/full";
    RunResult out_full_long = run_tarvik({big}, ends);
    EXPECT_EQ(out_full_long.status, 255);
    EXPECT_EQ(out_full_long.err, no_out);
}

struct Summary : ThreadModes {};
THREAD_MODES(Summary);

// A short run reports 0 seconds; the track line comes exactly with -t or -T.
TEST_P(Summary, SecondsAndTrackLine)
{
    const std::string f = samples + "/track.txt";
    const std::string visa1 = f + "\tVISA\t4917484589897107", mc2 = f + "\tMASTERCARD\t5204740009900014";
    struct Case {
        std::vector<std::string> args;
        std::string results;
        int track;
    };
    const Case cases[] = {
        {{}, visa1 + "\n" + mc2 + "\n", -1},
        {{"-t", "1"}, visa1 + "\tTRACK_1\n" + mc2 + "\n", 1},
        {{"-t", "2"}, visa1 + "\n" + mc2 + "\tTRACK_2\n", 1},
        {{"-T"}, visa1 + "\tTRACK_1\n" + mc2 + "\tTRACK_2\n", 2},
        {{"-t", "1", "-t", "2"}, visa1 + "\tTRACK_1\n" + mc2 + "\tTRACK_2\n", 2},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(f);
        RunResult r = run_tarvik(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(mask_clock(r.out), banner_text() + c.results + summary_text(1, 2, c.track))
            << (c.args.empty() ? "no -t" : c.args[0]);
    }
    TempDir dir;
    RunResult with_log = run_tarvik({"-T", "-o", dir / "log", f});
    EXPECT_EQ(mask_clock(with_log.out), banner_text() + summary_text(1, 2, 2));
}

}  // namespace
