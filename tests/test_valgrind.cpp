// A sample of whole runs under valgrind's memcheck: any invalid access,
// uninitialised read or leak fails the run with status 99.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "helpers.h"

namespace {

const std::string samples = TARVIK_SAMPLES;

struct Memcheck : ::testing::Test {
    TempDir dir;
    std::string report = dir / "memcheck";  // one for each process: the decoders' too

    // Skipped without valgrind, but where CI=true everything must run.
    void SetUp() override
    {
        if (access(VALGRIND, X_OK) == 0)
            return;
        const char *ci = getenv("CI");
        if (ci && strcmp(ci, "true") == 0)
            FAIL() << "valgrind is not installed (Debian package valgrind)";
        else
            GTEST_SKIP() << "valgrind is not installed (Debian package valgrind)";
    }

    RunOptions under_valgrind(RunOptions opt = RunOptions())
    {
        opt.wrapper = {VALGRIND, "-q", "--error-exitcode=99", "--leak-check=full", "--track-origins=yes",
                       "--trace-children=yes", "--log-file=" + report + ".%p"};
        opt.timeout = 300;
        return opt;
    }
    void expect_clean(const RunResult &r, int status)
    {
        EXPECT_EQ(r.status, status) << r.err;
        for (const std::string &name : readdir_order(dir.path)) {
            if (name.compare(0, 9, "memcheck.") == 0) {
                EXPECT_EQ(read_file(dir / name), "") << name;
            }
        }
    }
};

TEST_F(Memcheck, SingleFileWithEveryField)
{
    RunResult r = run_tarvik({"-b", "-e", "-j", "-T", "-l", "1", samples + "/track.txt"}, under_valgrind());
    expect_clean(r, 0);
    EXPECT_EQ(r.err, "");
}

TEST_F(Memcheck, WalkOverOddEntries)
{
    std::string t = dir / "t";
    mkdir(t.c_str(), 0755);
    write_card(t + "/a.txt");
    write_card(t + "/skip.exe");
    write_file(t + "/empty", "");
    mkfifo((t + "/fifo").c_str(), 0644);
    ASSERT_EQ(symlink(".", (t + "/loop").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (t + "/dangling").c_str()), 0);
    write_card(t + "/" + std::string(250, 'n') + "\n\x01");
    RunResult r = run_tarvik({"-n", ".exe", "-o", dir / "log", "-c", "-s", t}, under_valgrind());
    expect_clean(r, 0);
    RunResult plain = run_tarvik({"-f", "-o", dir / "t/log", t}, under_valgrind());
    expect_clean(plain, 0);
}

TEST_F(Memcheck, SignalMidScan)
{
    std::string big = dir / "big";
    make_long_scan(big, 100);
    RunOptions opt = under_valgrind(mid_scan(big, SIGTERM));
    opt.read_past = 1 << 20;
    RunResult r = run_tarvik({"-o", dir / "log", big}, opt);
    expect_clean(r, 0);
    EXPECT_EQ(r.err, stopped_by(SIGTERM));
    EXPECT_EQ(read_file(dir / "log"), visa_lines(big, 100));
}

// Every kind of container, damaged and hostile ones among them, but those
// that take long to decode, and a zip of large members; the decoder
// processes under memcheck too.
TEST_F(Memcheck, Archives)
{
    std::string t = dir / "t";
    ASSERT_EQ(system(("/usr/bin/python3 " TARVIK_TESTS_DIR "/archive_fixtures.py " + t + " >/dev/null").c_str()), 0);
    for (const char *name : {"big.txt", "big.tar.gz", "trunc.txt.gz", "card.iso", "dictionary.xz", "name.cpio.bz2",
                             "root.iso.bz2", "folders.7z", "decoded/trunc.txt.gz"})
        unlink((t + "/" + name).c_str());
    RunResult r = run_tarvik({"--decompress", "-b", "-T", "-l", "3", "-o", dir / "log", "-c", t}, under_valgrind());
    expect_clean(r, 0);
    EXPECT_NE(read_file(dir / "log").find("big.zip{again.txt}\tVISA\t"), std::string::npos);
}

TEST_F(Memcheck, FailuresAndHelp)
{
    expect_clean(run_tarvik({"-o", "/dev/full", samples + "/plain.txt"}, under_valgrind()), 255);
    expect_clean(run_tarvik({dir / "missing"}, under_valgrind()), 255);
    expect_clean(run_tarvik({"-t", "3", "x"}, under_valgrind()), 0);
}

}  // namespace
