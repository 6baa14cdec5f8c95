// Faults a run must survive: each ends with its message and status, with
// no crash and no hang, and with every counted result written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "helpers.h"

namespace {

// ASSERT_EQ returns from this helper alone, so the calling test runs on after a failure. A path
// that already exists counts as one.
void make_dir(const std::string &path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

// Root passes permission checks whatever the mode bits say, so the cases that expect errno=13 have
// to run tarvik as another user.
RunOptions as_nobody(const std::string &cwd = "")
{
    RunOptions opt = in_dir(cwd);
    opt.as_nobody = true;
    return opt;
}

TEST(Faults, LogOnAFullDiskOrWhereItCannotBeWritten)
{
    TempDir dir;
    make_dir(dir / "t");
    write_card(dir / "t/f");
    make_dir(dir / "empty");
    both_thread_modes([&] {
        // /dev/full opens like a normal file and refuses the write with ENOSPC, which is errno 28.
        // The fault therefore appears after the log has been opened and the banner printed.
        RunResult full = run_tarvik({"-o", "/dev/full", dir / "t"});
        EXPECT_EQ(full.status, 255);
        EXPECT_EQ(full.err, "tarvik: Unable to write results to /dev/full; errno=28\n");
        // The file counts as searched, but its match is left out of the total because the line
        // never reached the log.
        EXPECT_EQ(mask_clock(full.out), banner_text() + summary_text(1, 0));

        // Nothing to write, nothing lost.
        RunResult nothing = run_tarvik({"-o", "/dev/full", dir / "empty"});
        EXPECT_EQ(nothing.status, 0);
        EXPECT_EQ(nothing.err, "");
    });

    make_dir(dir / "ro");
    chmod((dir / "ro").c_str(), 0555);
    write_file(dir / "ro.log", "");
    // With root as the runner, the file belongs to root and 0644 already denies writing to nobody.
    // Any other runner owns the file, so the owner's write bit has to go as well.
    chmod((dir / "ro.log").c_str(), geteuid() == 0 ? 0644 : 0444);
    for (const std::string &log : {dir / "ro/log", dir / "ro.log"}) {
        RunResult r = run_tarvik({"-o", log, dir / "t"}, as_nobody());
        EXPECT_EQ(r.status, 255);
        // The log is opened before the banner is printed, so a refused log leaves standard output
        // empty, unlike the /dev/full case above.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Unable to open logfile " + log + " for writing; errno=13\n");
    }
}

// Cut down to 1 MiB while the scan is 8 MiB in: the next read ends the file.
TEST(Faults, FileTruncatedWhileScanned)
{
    TempDir dir;
    std::string big = dir / "big";
    both_thread_modes([&] {
        // The action below cuts the file, so each thread mode needs a freshly built one.
        make_long_scan(big, 100);
        RunOptions opt = mid_scan(big, 0);
        opt.action = [&] { ASSERT_EQ(truncate(big.c_str(), 1 << 20), 0); };
        RunResult r = run_tarvik({big}, opt);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // All 100 results are still expected and the file still counts as searched, so the cut
        // costs neither an error nor a match.
        EXPECT_EQ(between(r.out, summary_text(1, 100)), visa_lines(big, 100));
    });
}

// The race is staged by tests/race_shim, which removes the file just
// before tarvik opens it.
TEST(Faults, FileVanishesBetweenStatAndOpen)
{
    TempDir dir;
    write_card(dir / "vanish-before-open");
    std::vector<std::string> cards = cards_after(dir.path, {"vanish-before-open"});
    RunOptions opt = in_dir(dir.path);
    opt.env = race_env();
    std::string want;
    for (const std::string &c : cards)
        want += visa_line("./" + c) + "\n";
    both_thread_modes([&] {
        // The shim removes the file during a run, so it has to be written again before each one,
        // here and ahead of the single-file run below.
        write_card(dir / "vanish-before-open");
        RunResult walk = run_tarvik({"."}, opt);
        EXPECT_EQ(walk.status, 0);
        EXPECT_EQ(walk.err, "tarvik: Unable to open file ./vanish-before-open for reading; errno=2\n");
        // The order of the walk's results is not part of the check, so both sides are sorted. The
        // vanished file is in neither count.
        EXPECT_EQ(sorted_lines(between(walk.out, summary_text((long)cards.size(), (long)cards.size()))),
                  sorted_lines(want));

        write_card(dir / "vanish-before-open");
        RunResult single = run_tarvik({"vanish-before-open"}, opt);
        EXPECT_EQ(single.status, 0);
        EXPECT_EQ(single.err, "tarvik: Unable to open file vanish-before-open for reading; errno=2\n");
        // A file that cannot be opened is not counted as searched, hence zero files, although the
        // status stays 0.
        EXPECT_EQ(mask_clock(single.out), banner_text() + summary_text(0, 0));
    });
}

TEST(Faults, UnreadableFilesAndDirectories)
{
    TempDir dir;
    write_card(dir / "ok");
    write_card(dir / "secret");
    // Under root the file is root's and 0600 shuts nobody out. Otherwise the runner is the owner,
    // and mode 0 is needed to deny the owner too.
    chmod((dir / "secret").c_str(), geteuid() == 0 ? 0600 : 0);
    // Listable but not searchable: every entry fails its stat.
    make_dir(dir / "noexec");
    write_card(dir / "noexec/a");
    write_card(dir / "noexec/b");
    // This has to follow the two writes: without the search bit, a runner other than root could
    // not create a and b.
    chmod((dir / "noexec").c_str(), 0644);
    make_dir(dir / "locked");
    chmod((dir / "locked").c_str(), geteuid() == 0 ? 0700 : 0);

    both_thread_modes([&] {
        RunResult r = run_tarvik({"."}, as_nobody(dir.path));
        EXPECT_EQ(r.status, 0);
        // A failed stat is reported twice, once by each function involved, while an unreadable
        // file or directory gives one line. That makes six lines for four entries.
        EXPECT_EQ(sorted_lines(r.err),
                  sorted_lines("tarvik: Unable to open file ./secret for reading; Permission Denied\n"
                               "get_file_stat: Cannot stat file ./noexec/a; errno=13\n"
                               "proc_dir_list: Cannot stat file ./noexec/a; errno=13\n"
                               "get_file_stat: Cannot stat file ./noexec/b; errno=13\n"
                               "proc_dir_list: Cannot stat file ./noexec/b; errno=13\n"
                               "proc_dir_list: Can't open dir ./locked/; errno=13\n"));
        EXPECT_EQ(mask_clock(r.out), banner_text() + visa_line("./ok") + "\n" + summary_text(1, 1));

        RunResult start = run_tarvik({dir / "locked"}, as_nobody());
        EXPECT_EQ(start.status, 0);
        // The slash operator binds tighter than plus, so the rest of the message is joined to the
        // directory's path as if it were part of a file name.
        EXPECT_EQ(start.err, "proc_dir_list: Can't open dir " + dir / "locked/; errno=13\n");
        EXPECT_EQ(mask_clock(start.out), banner_text() + summary_text(0, 0));
    });
    // Unlinking a and b takes the search bit, so a runner other than root needs it back before the
    // tree can be removed.
    chmod((dir / "noexec").c_str(), 0755);
}

// Offsets past 4 GiB, where 32 bits wrap: one number across the 4 GiB
// mark, one beyond it, one in the last bytes of the file.
TEST(Faults, SparseFiveGiBWithNumbersAfterFourGiB)
{
    TempDir dir;
    std::string f = dir / "sparse";
    const long long four = 4LL << 30, size = 5LL << 30;
    struct Put {
        long long at;
        std::string digits, type;
    };
    // Seven of these 15 digits lie below the 4 GiB mark and eight above it. The next number would
    // be reported at 1000003 if its offset wrapped at 32 bits.
    const Put puts[] = {{four - 7, "378282246310005", "AMEX"},
                        {four + 1000003, visa, "VISA"},
                        {size - 16, "5425233430109903", "MASTERCARD"}};
    make_sparse(f, size, "");
    int fd = open(f.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::string want;
    for (const Put &p : puts) {
        // The closing space is left out when the digits end at the end of the file, since it would
        // make the file grow. For the last number, size - 16 + 16 is not below size.
        std::string bytes = " " + p.digits + (p.at + (long long)p.digits.size() < size ? " " : "");
        // Writing starts one byte early because of the leading space, so the first digit lands
        // exactly on p.at.
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), p.at - 1), (ssize_t)bytes.size());
        want += f + "\t" + p.type + "\t" + p.digits + "\t" + std::to_string(p.at) + "\n";
    }
    close(fd);
    for (const char *threads : {"1", "16"}) {
        SCOPED_TRACE(std::string("TARVIK_THREADS=") + threads);
        RunOptions opt;
        opt.env = {std::string("TARVIK_THREADS=") + threads};
        opt.measure_rss = true;
        RunResult r = run_tarvik({"-b", f}, opt);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // The lines are compared unsorted: 16 threads must also report the numbers in the order of
        // their offsets.
        EXPECT_EQ(between(r.out, summary_text(1, 3)), want);
        if (!sanitized()) {
            // A peak of 0 would pass the upper bound without proving anything, so a real
            // measurement is required first.
            EXPECT_GT(r.max_rss_kb, 0);
            EXPECT_LE(r.max_rss_kb, rss_bound_kb(atoi(threads)));
        }
    }
}

// A sparse file of 16 TiB, as large as ext4 allows, with numbers at its
// start, at its end and one whose digits a hole of 1 MiB parts in its
// middle: the holes are passed over, not read, so the run takes moments.
TEST(Faults, SparseSixteenTiB)
{
    TempDir dir;
    std::string f = dir / "sparse";
    // This is 2^32 - 1 blocks of 4096 bytes, one block short of the full 16 TiB.
    const long long size = (16LL << 40) - 4096, middle = 8LL << 40;
    int fd = open(f.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Only the length is set here and no data is written. The descriptor is closed first because
    // GTEST_SKIP returns from the test.
    if (ftruncate(fd, size) != 0) {
        close(fd);
        GTEST_SKIP() << "the file system holds no file of 16 TiB";
    }
    struct Put {
        long long at;
        std::string bytes;
    };
    // The first part's seven digits end right at middle. The other nine begin 1 MiB later, and
    // together they make the 16 digits of visa. The last entry ends on the final byte of the file.
    const Put puts[] = {{0, "x " + visa + "\n"}, {middle - 8, " 4000056"}, {middle + (1 << 20), "655665556 "},
                        {size - 17, " 5425233430109903"}};
    for (const Put &p : puts)
        ASSERT_EQ(pwrite(fd, p.bytes.data(), p.bytes.size(), p.at), (ssize_t)p.bytes.size());
    close(fd);
    // The split number's offset counts the hole's zeros up to its last digit.
    const std::string want = f + "\tVISA\t" + visa + "\t2\n" + f + "\tVISA\t" + visa + "\t" +
                             std::to_string(middle + (1 << 20) + 9 - 16) + "\n" + f +
                             "\tMASTERCARD\t5425233430109903\t" + std::to_string(size - 16) + "\n";
    for (const char *threads : {"1", "16"}) {
        SCOPED_TRACE(std::string("TARVIK_THREADS=") + threads);
        RunOptions opt;
        opt.env = {std::string("TARVIK_THREADS=") + threads};
        // Reading 16 TiB of zeros could not finish in this time, so a scan that stopped passing
        // over holes would fail here.
        opt.timeout = 60;
        RunResult r = run_tarvik({"-b", f}, opt);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(between(r.out, summary_text(1, 3)), want);
    }
}

// What a result line or a count line shows for a name.
std::string escaped(const std::string &name)
{
    std::string out;
    // The byte must be unsigned: as a signed char, values from 0x80 up would be negative, pass the
    // test for c < 0x20 and be escaped.
    for (unsigned char c : name) {
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02x", c);
        // The named escapes are tried before the range test, which would otherwise turn a tab into
        // \x09. Doubling the backslash keeps a real one distinct from an escape. Byte 0x07 becomes
        // \x07, and bytes from 0x80 up stay as they are.
        out += c == '\\' ? "\\\\" : c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\r' ? "\\r"
             : c < 0x20 || c == 0x7f ? hex : std::string(1, (char)c);
    }
    return out;
}

TEST(Faults, NamesWithEveryByteButSlash)
{
    TempDir dir;
    make_dir(dir / "t");
    std::string every;
    // NUL and the slash are the two bytes a file name cannot hold, which leaves 254. They ascend,
    // so no UTF-8 lead byte is followed by a continuation byte.
    for (int b = 1; b <= 0xff; b++)
        if (b != '/')
            every += (char)b;
    // With the d in front, the directory's name is 255 bytes long, the longest that Linux file
    // systems commonly take.
    std::vector<std::string> names = {every, "d" + every + "/x"};
    make_dir(dir / "t/d" + every);
    // Each byte also gets a name of its own. The leading f keeps the one for the dot from being
    // the directory itself.
    for (char b : every)
        names.push_back(std::string("f") + b);
    std::string results, counts;
    for (const std::string &n : names) {
        write_card(dir / "t/" + n);
        results += visa_line("t/" + escaped(n)) + "\n";
        counts += "t/" + escaped(n) + ": 1 hits\n";
    }
    both_thread_modes([&] {
        // The log is appended to, so lines from the previous thread mode would otherwise be
        // counted again.
        unlink((dir / "log").c_str());
        RunResult r = run_tarvik({"-o", "log", "-c", "t"}, in_dir(dir.path));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        long n = (long)names.size();
        // A newline left raw in a name would split its line in two and break this comparison.
        EXPECT_EQ(sorted_lines(between(r.out, summary_text(n, n))), sorted_lines(counts));
        EXPECT_EQ(sorted_lines(read_file(dir / "log")), sorted_lines(results));
    });
}

TEST(Faults, TreeOfHundredThousandFiles)
{
    TempDir dir;
    make_dir(dir / "t");
    std::string want;
    for (int d = 0; d < 100; d++) {
        std::string sub = "t/" + std::to_string(d);
        make_dir(dir / sub);
        for (int i = 0; i < 1000; i++) {
            std::string name = sub + "/" + std::to_string(i);
            // One file in each subdirectory holds a card: file 0 in the first, file 21 in
            // subdirectory 3, file 693 in subdirectory 99. That gives the 100 matches expected
            // below.
            bool card = i == d * 7;
            int fd = open((dir / name).c_str(), O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(fd, 0);
            std::string text = card ? visa + "\n" : "x\n";
            ASSERT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
            close(fd);
            if (card)
                want += visa_line(name) + "\n";
        }
    }
    for (const char *threads : {"1", "16"}) {
        SCOPED_TRACE(std::string("TARVIK_THREADS=") + threads);
        RunOptions opt = in_dir(dir.path);
        opt.env = {std::string("TARVIK_THREADS=") + threads};
        opt.measure_rss = true;
        RunResult r = run_tarvik({"t"}, opt);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(sorted_lines(between(r.out, summary_text(100000, 100))), sorted_lines(want));
        if (!sanitized()) {
            EXPECT_GT(r.max_rss_kb, 0);
            // The bound depends on the number of threads alone, so memory must not grow with the
            // 100000 names.
            EXPECT_LE(r.max_rss_kb, rss_bound_kb(atoi(threads)));
        }
    }

    // Stopped in the walk's first subdirectory, while a large file there
    // keeps the scan busy: what was counted is what was written.
    std::vector<std::string> order = readdir_order(dir / "t");
    // The subdirectories are named 0 to 99, so this drops just the dot entries and order[0] is a
    // real subdirectory.
    order.erase(std::remove_if(order.begin(), order.end(), [](const std::string &n) { return n[0] == '.'; }),
                order.end());
    std::string big = dir / "t/" + order[0] + "/big";
    make_sparse(big, 64LL << 30, "");
    RunOptions opt = in_dir(dir.path);
    opt.env = race_env();  // its holes are read
    opt.signal = SIGINT;
    opt.once_open = big;
    RunResult stopped = run_tarvik({"-o", "log", "t"}, opt);
    EXPECT_EQ(stopped.status, 0);
    EXPECT_EQ(stopped.err, stopped_by(SIGINT));
    // A dot does not match a newline here, so exactly one line may stand between the two counts.
    static const std::regex counts("Files searched ->\t\t([0-9]+)\n.*\nCredit card matches->\t\t([0-9]+)\n");
    std::smatch m;
    // This must be fatal: without a match the groups are empty, and std::stol would throw.
    ASSERT_TRUE(std::regex_search(stopped.out, m, counts)) << stopped.out;
    long files = std::stol(m[1]), matches = std::stol(m[2]);
    // Where the signal lands varies, so the counts are taken from the output. They need only show
    // that the walk stopped early and agree with the log.
    EXPECT_LT(files, 100000);
    EXPECT_EQ(between(stopped.out, summary_text(files, matches)), "");
    EXPECT_EQ((long)sorted_lines(read_file(dir / "log")).size(), matches);
}

// Logs with a card number on every line, as many as 16 workers take at
// once: the output that waits for the writer stays within the memory
// bound, and the log is the one of one thread.
TEST(Faults, PaymentLogsOnEveryWorker)
{
    TempDir dir;
    make_dir(dir / "t");
    std::string line = "payment id=000123 card=" + visa + " ok\n", body;
    // A line is 43 bytes, so 6096 whole lines fit into 256 KiB. The division below is therefore
    // exact and gives 64 * 6096 = 390144 results.
    while (body.size() + line.size() <= (256u << 10))
        body += line;
    for (int i = 0; i < 64; i++)
        write_file(dir / ("t/pay" + std::to_string(i)), body);
    long results = 64 * (long)(body.size() / line.size());
    std::string one;
    for (const char *threads : {"1", "16"}) {
        SCOPED_TRACE(std::string("TARVIK_THREADS=") + threads);
        RunOptions opt = in_dir(dir.path);
        opt.env = {std::string("TARVIK_THREADS=") + threads};
        opt.measure_rss = true;
        // Each thread count gets its own log, kept outside t so that it is not searched.
        std::string log = dir / ("log" + std::string(threads));
        RunResult r = run_tarvik({"-o", log, "t"}, opt);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(between(r.out, summary_text(64, results)), "");
        if (one.empty())
            one = read_file(log);
        else
            EXPECT_TRUE(read_file(log) == one);
        if (!sanitized()) {
            EXPECT_GT(r.max_rss_kb, 0);
            EXPECT_LE(r.max_rss_kb, rss_bound_kb(atoi(threads)));
        }
    }
    EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), results);
}

// A directory is closed once its entries are read, so 1000 levels need no
// more descriptors than one: with 64 of them, one thread and 16 find the
// same.
TEST(Faults, TreeThousandLevelsDeep)
{
    TempDir dir;
    std::string p = "t";
    make_dir(dir / p);
    std::string counts;
    for (int level = 1; level <= 1000; level++) {
        p += "/d";
        make_dir(dir / p);
        if (level == 500 || level == 1000) {
            write_card(dir / p + "/f");
            counts += p + "/f: 1 hits\n";
        }
    }
    struct rlimit was;
    getrlimit(RLIMIT_NOFILE, &was);
    // Only the soft limit is lowered, and tarvik inherits it. Keeping the hard limit lets any user
    // put the old value back after the loop.
    struct rlimit low = {64, was.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    for (const char *threads : {"TARVIK_THREADS=1", "TARVIK_THREADS=16"}) {
        SCOPED_TRACE(threads);
        unlink((dir / "log").c_str());
        RunOptions opt = in_dir(dir.path);
        opt.env = {threads};
        RunResult r = run_tarvik({"-b", "-o", "log", "-c", "t"}, opt);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(sorted_lines(between(r.out, summary_text(2, 2))), sorted_lines(counts));
        // Both paths are longer than a result line's first piece of 511
        // characters: the line keeps that much of the path and the offset.
        std::string cut = p.substr(0, 511) + "\t0\n";
        EXPECT_EQ(read_file(dir / "log"), cut + cut);
    }
    setrlimit(RLIMIT_NOFILE, &was);
}

TEST(Faults, LinkLoops)
{
    TempDir dir;
    for (const char *d : {"t", "t/a", "t/b", "t/sub"})
        make_dir(dir / d);
    write_card(dir / "t/a/fa");
    write_card(dir / "t/b/fb");
    // A link's target is resolved from the directory that holds the link, so this one leads to
    // t/b.
    ASSERT_EQ(symlink("../b", (dir / "t/a/tob").c_str()), 0);
    ASSERT_EQ(symlink("../a", (dir / "t/b/toa").c_str()), 0);
    // The parent directory is not on the walk's path, so it is entered through the link. The loop
    // is found one step later, at the t inside it.
    ASSERT_EQ(symlink("../..", (dir / "t/sub/above").c_str()), 0);  // the start's parent
    // A link to itself cannot be resolved, and stat fails with ELOOP, errno 40.
    ASSERT_EQ(symlink("me", (dir / "t/me").c_str()), 0);
    both_thread_modes([&] {
        RunResult r = run_tarvik({"t"}, in_dir(dir.path));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(sorted_lines(r.err), sorted_lines("proc_dir_list: Directory loop, not entering t/a/tob/toa/\n"
                                                    "proc_dir_list: Directory loop, not entering t/b/toa/tob/\n"
                                                    "proc_dir_list: Directory loop, not entering t/sub/above/t/\n"
                                                    "get_file_stat: Cannot stat file t/me; errno=40\n"
                                                    "proc_dir_list: Cannot stat file t/me; errno=40\n"));
        // Two cards give four results, since each directory is reached once directly and once
        // through the other's link. Only a directory already on the current path is a loop.
        EXPECT_EQ(sorted_lines(between(r.out, summary_text(4, 4))),
                  sorted_lines(visa_line("t/a/fa") + "\n" + visa_line("t/a/tob/fb") + "\n" + visa_line("t/b/fb") +
                               "\n" + visa_line("t/b/toa/fa") + "\n"));
    });
}

// The signal comes while tarvik is blocked on a full pipe that is read
// slowly afterwards: every counted line still gets through.
TEST(Faults, SignalsWhileResultsStreamIntoASlowPipe)
{
    TempDir dir;
    std::string big = dir / "big";
    make_long_scan(big, 4096);
    static const std::regex matches("Credit card matches->\t\t([0-9]+)\n");
    both_thread_modes([&] {
        for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) {
            SCOPED_TRACE(strsignal(sig));
            RunOptions opt = mid_scan(big, sig);
            opt.read_past = -1;
            opt.once_asleep = true;
            opt.pipe = SLOW_PIPE;
            RunResult r = run_tarvik({big}, opt);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, stopped_by(sig));
            std::smatch m;
            ASSERT_TRUE(std::regex_search(r.out, m, matches));
            // How far the scan gets before the signal differs from run to run. The summary's own
            // count says how many lines must have arrived, and they must be the first n, in order.
            int n = std::stoi(m[1]);
            EXPECT_GT(n, 0);
            EXPECT_EQ(between(r.out, summary_text(1, n)), visa_lines(big, n));
        }
    });
}

// Nobody reads standard output: the banner meets the closed pipe, and
// SIGPIPE ends the run at once, with or without a log.
TEST(Faults, ResultsToAClosedPipe)
{
    TempDir dir;
    std::string big = dir / "big", log = dir / "log";
    make_long_scan(big, 4096);
    RunOptions opt;
    opt.pipe = CLOSED_PIPE;
    opt.timeout = 60;
    both_thread_modes([&] {
        RunResult r = run_tarvik({big}, opt);
        // This is the shell's way of reporting death by a signal: 128 + 13 = 141.
        EXPECT_EQ(r.status, 128 + SIGPIPE);
        EXPECT_EQ(r.err, "");

        RunResult logged = run_tarvik({"-o", log, TARVIK_SAMPLES "/plain.txt"}, opt);
        EXPECT_EQ(logged.status, 128 + SIGPIPE);
        EXPECT_EQ(logged.err, "");
        // The banner goes out before any result is written, so the log is still empty when SIGPIPE
        // strikes.
        EXPECT_EQ(read_file(log), "");
    });
}

}  // namespace
