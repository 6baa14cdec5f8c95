// The built binary on directory trees: what the walk visits, what it leaves
// out and what it says about odd entries, with exact output and status.
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>

#include "helpers.h"

#include <sys/mount.h>  // after the scanner's headers: it defines BLOCK_SIZE

namespace {

std::vector<std::string> lines_for(const std::string &dir, const std::vector<std::string> &names)
{
    std::vector<std::string> lines;
    for (const std::string &n : names)
        lines.push_back(visa_line(dir + n));
    std::sort(lines.begin(), lines.end());
    return lines;
}

void make_dir(const std::string &path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

struct Walk : ThreadModes {};
THREAD_MODES(Walk);

TEST_P(Walk, EmptyStartDirectoryWithAndWithoutSlash)
{
    TempDir dir;
    for (const std::string &start : {dir.path, dir.path + "/"}) {
        RunResult r = run_tarvik({start});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(mask_clock(r.out), banner_text() + summary_text(0, 0));
    }
}

// -e shows each file's own times, from the stat made before it was read:
// a file scanned whole, one scanned in segments of a block (its numbers in
// the first and the last), the start path itself.
TEST_P(Walk, TimesAreEachFilesOwn)
{
    TempDir dir;
    make_dir(dir / "t");
    write_file(dir / "t/large", visa + "\n" + std::string(3 * BLOCK_SIZE, 'x') + "\n" + visa + "\n");
    write_card(dir / "t/small");
    // Each file its own access and modification times, apart, set again
    // before each run, which reads them; the times its lines show.
    std::map<std::string, std::string> times;
    auto set_times = [&] {
        long long when = 1700000000;
        for (const char *name : {"large", "small"}) {
            struct timespec set[2] = {{when + 100, 0}, {when, 0}};
            std::string path = dir / (std::string("t/") + name);
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), set, 0), 0);
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            times[name] = "\t" + std::to_string(when) + "\t" + std::to_string(when + 100) + "\t" +
                          std::to_string((long long)st.st_ctime);
            when += 1000;
        }
    };
    RunOptions opt = in_dir(dir.path);
    opt.env.push_back("TARVIK_SEGMENT_BLOCKS=1");
    set_times();
    RunResult r = run_tarvik({"-e", "t"}, opt);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(sorted_lines(mask_clock(r.out)),
              sorted_lines(banner_text() + visa_line("t/large") + times["large"] + "\n" + visa_line("t/large") +
                           times["large"] + "\n" + visa_line("t/small") + times["small"] + "\n" + summary_text(2, 3)));
    for (const char *name : {"large", "small"}) {
        set_times();
        RunResult one = run_tarvik({"-e", std::string("t/") + name}, opt);
        int n = std::string(name) == "large" ? 2 : 1;
        std::string lines;
        for (int i = 0; i < n; i++)
            lines += visa_line(std::string("t/") + name) + times[name] + "\n";
        EXPECT_EQ(one.err, "") << name;
        EXPECT_EQ(mask_clock(one.out), banner_text() + lines + summary_text(1, n)) << name;
    }
}

TEST_P(Walk, StartPathGetsOneSlash)
{
    TempDir dir;
    write_card(dir / "f");
    const std::pair<std::string, std::string> cases[] = {
        {dir.path, dir.path + "/f"}, {dir.path + "/", dir.path + "/f"}, {dir.path + "//", dir.path + "//f"}};
    for (const auto &c : cases) {
        RunResult r = run_tarvik({c.first});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(mask_clock(r.out), banner_text() + visa_line(c.second) + "\n" + summary_text(1, 1)) << c.first;
    }
}

TEST_P(Walk, NamesBeginningWithADotAreVisited)
{
    TempDir dir;
    write_card(dir / ".hidden");
    write_card(dir / "...");
    make_dir(dir / ".d");
    write_card(dir / ".d/.x");
    RunResult w = run_tarvik({"."}, in_dir(dir.path));
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(w.err, "");
    EXPECT_EQ(sorted_lines(between(w.out, summary_text(3, 3))), lines_for("./", {".hidden", "...", ".d/.x"}));
}

TEST_P(Walk, UnopenableSubdirectoryIsReportedAndPassed)
{
    TempDir dir;
    make_dir(dir / "locked");
    write_card(dir / "locked/inside");
    chmod((dir / "locked").c_str(), geteuid() == 0 ? 0700 : 0);
    std::vector<std::string> cards = cards_after(dir.path, {"locked"});
    RunOptions opt = in_dir(dir.path);
    opt.as_nobody = true;
    RunResult r = run_tarvik({"."}, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "proc_dir_list: Can't open dir ./locked/; errno=13\n");
    EXPECT_EQ(sorted_lines(between(r.out, summary_text((long)cards.size(), (long)cards.size()))),
              lines_for("./", cards));
}

// A file that disappears after readdir named it, and a link to nothing:
// both messages for each, and the rest of the directory is still searched.
TEST_P(Walk, EntriesThatCannotBeStatedDoNotEndTheDirectory)
{
    TempDir dir;
    write_card(dir / "vanish-before-stat");
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
    std::vector<std::string> cards = cards_after(dir.path, {"vanish-before-stat", "dangling"});
    RunOptions opt = in_dir(dir.path);
    opt.env = race_env();
    RunResult r = run_tarvik({"."}, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(sorted_lines(r.err), sorted_lines("get_file_stat: File ./dangling not found, can't get stat info\n"
                                                "proc_dir_list: file ./dangling not found, can't stat\n"
                                                "get_file_stat: File ./vanish-before-stat not found, can't get stat info\n"
                                                "proc_dir_list: file ./vanish-before-stat not found, can't stat\n"));
    EXPECT_EQ(sorted_lines(between(r.out, summary_text((long)cards.size(), (long)cards.size()))),
              lines_for("./", cards));
    EXPECT_NE(access((dir / "vanish-before-stat").c_str(), F_OK), 0) << "the shim did not run";
}

// A directory replaced by another after a worker listed it ahead of the
// walk (staged by tests/race_shim): what the walk reports is what the
// directory holds when the walk enters it.
TEST_P(Walk, DirectorySwappedBeforeItIsEntered)
{
    TempDir dir;
    make_dir(dir / "t");
    make_dir(dir / "t/swap-dir");
    write_card(dir / "t/swap-dir/old");
    RunOptions opt = in_dir(dir.path);
    opt.env = race_env();
    RunResult r = run_tarvik({"t"}, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(between(r.out, summary_text(1, 1)), "t/swap-dir/card\tMASTERCARD\t5425233430109903\n");
    EXPECT_EQ(access((dir / "swap-dir.moved/old").c_str(), F_OK), 0) << "the shim did not run";
}

// A directory that becomes a link somewhere else between its stat and its
// open (staged by tests/race_shim) is not entered: the walk would go where
// the stat did not look, out of the tree or into /proc. One thread only:
// with workers, one that lists the directory ahead may make the swap
// before the walk's stat, and then the walk follows the link it sees.
TEST(WalkRace, DirectoryRelinkedBetweenStatAndOpen)
{
    TempDir dir;
    make_dir(dir / "t");
    make_dir(dir / "t/relink-before-opendir");
    write_card(dir / "t/relink-before-opendir/old");
    make_dir(dir / "t/elsewhere");
    write_card(dir / "t/elsewhere/card");
    RunOptions opt = in_dir(dir.path);
    opt.env = race_env();
    opt.env.push_back("TARVIK_THREADS=1");
    RunResult r = run_tarvik({"t"}, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "proc_dir_list: t/relink-before-opendir/ changed before it could be opened, skipping\n");
    EXPECT_EQ(between(r.out, summary_text(1, 1)), visa_line("t/elsewhere/card") + "\n");
    EXPECT_EQ(access((dir / "t/relink-before-opendir.moved/old").c_str(), F_OK), 0) << "the shim did not run";
}

// Links back up the tree are not followed; a link to a sibling is no loop.
TEST_P(Walk, LinkLoopsAreNotEntered)
{
    TempDir dir;
    make_dir(dir / "sub");
    write_card(dir / "sub/f");
    ASSERT_EQ(symlink(".", (dir / "self").c_str()), 0);
    ASSERT_EQ(symlink("..", (dir / "sub/up").c_str()), 0);
    ASSERT_EQ(symlink("sub", (dir / "alias").c_str()), 0);
    RunResult r = run_tarvik({"."}, in_dir(dir.path));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(sorted_lines(r.err), sorted_lines("proc_dir_list: Directory loop, not entering ./self/\n"
                                                "proc_dir_list: Directory loop, not entering ./sub/up/\n"
                                                "proc_dir_list: Directory loop, not entering ./alias/up/\n"));
    EXPECT_EQ(sorted_lines(between(r.out, summary_text(2, 2))), lines_for("./", {"sub/f", "alias/f"}));
}

// None of these may be opened: a FIFO without a writer or /dev/zero would
// never end, and an empty file is not a file to search.
TEST_P(Walk, SpecialAndEmptyFilesAreNeverOpened)
{
    TempDir dir;
    write_card(dir / "f");
    write_file(dir / "empty", "");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", (dir / "zero").c_str()), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(mknod((dir / "dev").c_str(), S_IFCHR | 0644, makedev(1, 5)), 0);
    }
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (dir / "sock").c_str());
    ASSERT_EQ(bind(s, (struct sockaddr *)&addr, sizeof addr), 0);
    RunOptions opt;
    opt.timeout = 30;
    RunResult r = run_tarvik({dir.path}, opt);
    close(s);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(mask_clock(r.out), banner_text() + visa_line(dir / "f") + "\n" + summary_text(1, 1));
}

// The path buffer holds 2048 characters: entries that fit are searched,
// one more character is skipped with a message, and nothing is cut.
TEST_P(Walk, PathsJustUnderAndOverTheBuffer)
{
    TempDir dir;
    std::string deep = "t/";
    for (int i = 0; i < 8; i++)
        deep += std::string(250, (char)('a' + i)) + "/";
    ASSERT_EQ(deep.size(), 2010u);
    for (size_t at = 0; (at = deep.find('/', at + 1)) != std::string::npos;)
        make_dir(dir / deep.substr(0, at));
    std::string fits = std::string(38, 'F'), over = std::string(39, 'O');
    std::string dir_fits = std::string(37, 'D'), dir_over = std::string(38, 'E');
    write_card(dir / (deep + fits));
    write_card(dir / (deep + over));
    make_dir(dir / (deep + dir_fits));
    write_card(dir / (deep + dir_fits + "/x"));
    make_dir(dir / (deep + dir_over));
    write_card(dir / (deep + dir_over + "/x"));

    RunResult r = run_tarvik({"-o", "log", "-c", "t"}, in_dir(dir.path));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(sorted_lines(r.err), sorted_lines("proc_dir_list: Path too long, skipping " + deep + over + "\n" +
                                                "proc_dir_list: Path too long, skipping " + deep + dir_fits +
                                                "/x\n" + "proc_dir_list: Path too long, skipping " + deep +
                                                dir_over + "\n"));
    EXPECT_EQ(between(r.out, summary_text(1, 1)), deep + fits + ": 1 hits\n");
    // The result line holds the path's first 511 characters only.
    EXPECT_EQ(read_file(dir / "log"), (deep + fits).substr(0, 511) + "\n");

    // A start directory that does not fit at all.
    std::string start = dir.path + "/" + deep + dir_over + "/";
    RunResult whole = run_tarvik({dir.path + "/" + deep + dir_over});
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(whole.err, "proc_dir_list: Path too long, skipping " + start + "\n");
    EXPECT_EQ(mask_clock(whole.out), banner_text() + summary_text(0, 0));
}

TEST_P(Walk, TreeTwoHundredLevelsDeep)
{
    TempDir dir;
    std::string p = "t";
    std::vector<std::string> files;
    for (int level = 0; level <= 200; level++) {
        make_dir(dir / p);
        if (level == 1 || level == 100 || level == 200) {
            files.push_back(p.substr(2) + "/f");
            write_card(dir / p + "/f");
        }
        p += "/d";
    }
    RunResult r = run_tarvik({"t"}, in_dir(dir.path));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(sorted_lines(between(r.out, summary_text(3, 3))), lines_for("t/", files));
}

// Names that could split or forge a line are escaped wherever a path is
// printed: result lines on standard output or in the log, and hit counts.
TEST_P(Walk, OddNamesAreEscapedInResultAndCountLines)
{
    TempDir dir;
    make_dir(dir / "t");
    make_dir(dir / "t/sub\ndir");
    const char *const names[] = {"with space", "new\nline", "tab\there", "caf\xc3\xa9", "\x80\xfe\xff",
                                 "sub\ndir/x"};
    const char *const shown[] = {"with space", "new\\nline", "tab\\there", "caf\xc3\xa9", "\x80\xfe\xff",
                                 "sub\\ndir/x"};
    std::vector<std::string> want, counts;
    for (size_t i = 0; i < 6; i++) {
        write_card(dir / "t/" + names[i]);
        want.push_back(visa_line(std::string("t/") + shown[i]));
        counts.push_back(std::string("t/") + shown[i] + ": 1 hits");
    }
    std::sort(want.begin(), want.end());
    std::sort(counts.begin(), counts.end());

    RunResult out = run_tarvik({"t"}, in_dir(dir.path));
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(sorted_lines(between(out.out, summary_text(6, 6))), want);

    RunResult log = run_tarvik({"-o", "log", "-c", "t"}, in_dir(dir.path));
    EXPECT_EQ(log.status, 0);
    EXPECT_EQ(sorted_lines(between(log.out, summary_text(6, 6))), counts);
    EXPECT_EQ(sorted_lines(read_file(dir / "log")), want);
}

TEST_P(Walk, ExtensionList)
{
    TempDir dir;
    make_dir(dir / "t");
    make_dir(dir / "t/backup.old");
    const std::vector<std::string> all = {"report.pdf", "report.PDF", "report.pdfx", "archive.tar.gz", "name.",
                                          "backup.old/README", "x.exe", "x.dll", "noext", ".profile"};
    for (const std::string &n : all)
        write_card(dir / "t/" + n);
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> left_out;
    };
    const Case cases[] = {
        {{}, {}},
        {{"-n", ""}, {}},
        {{"-n", ".pdf"}, {"report.pdf", "report.PDF"}},
        {{"-n", ".PDF"}, {"report.pdf", "report.PDF"}},
        {{"-n", ".gz"}, {"archive.tar.gz"}},
        {{"-n", ".tar.gz"}, {}},
        {{"-n", "."}, {"name."}},
        {{"-n", ".old"}, {}},
        {{"-n", ".dll, .exe"}, {"x.dll"}},
        {{"-n", ",,.exe,,"}, {"x.exe"}},
        {{"-n", "exe"}, {}},
        {{"-n", ".profile"}, {".profile"}},
        {{"-n", ".exe", "-n", ".dll"}, {"x.dll"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args, scanned;
        args.push_back("-f");
        args.push_back("t");
        for (const std::string &n : all)
            if (std::find(c.left_out.begin(), c.left_out.end(), n) == c.left_out.end())
                scanned.push_back("t/" + n);
        std::sort(scanned.begin(), scanned.end());
        RunResult r = run_tarvik(args, in_dir(dir.path));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(sorted_lines(between(r.out, summary_text((long)scanned.size(), (long)scanned.size()))), scanned)
            << (c.args.empty() ? "no -n" : c.args[1]);
    }
}

// The run's own log inside the tree is left out by identity, however its
// path is spelt, with a message; files whose names hold its name, a
// rotated log beside it and another file of the same name are searched.
// The extension test comes first and is silent.
TEST_P(Walk, OwnLogIsLeftOut)
{
    struct Case {
        std::string cwd;  // below the test's directory
        std::vector<std::string> args;
        std::vector<std::string> left_out;  // with the message
        std::vector<std::string> scanned;
    };
    const std::vector<std::string> log_names = {"t/out.log", "t/hard", "t/link"};
    const std::vector<std::string> others = {"t/a", "t/about.log", "t/out.log.1", "t/keepsake/x",
                                             "t/keepsake/out.log"};
    const Case cases[] = {
        // The log, its second hard link and a link to it, by identity.
        {"t", {"-o", "out.log", "@/t"}, log_names, others},
        {"", {"-o", "@/t/out.log", "@/t"}, log_names, others},
        {"t", {"-o", "./out.log", "@/t"}, log_names, others},
        {"t/keepsake", {"-o", "../out.log", "@/t"}, log_names, others},
        {"", {"-o", "@/t/out.log", "t"}, log_names, others},
        // Extension first: no message for the .log files.
        {"t", {"-n", ".log", "-o", "out.log", "@/t"}, {"t/hard", "t/link"}, {"t/a", "t/out.log.1", "t/keepsake/x"}},
        // A log outside the tree, named by a word of a directory's name.
        {"", {"-o", "keep", "t"}, {},
         {"t/a", "t/about.log", "t/out.log", "t/out.log.1", "t/hard", "t/link", "t/keepsake/x", "t/keepsake/out.log"}},
    };
    for (const Case &c : cases) {
        TempDir dir;
        make_dir(dir / "t");
        make_dir(dir / "t/keepsake");
        for (const std::string &f : others)
            write_card(dir / f);
        write_card(dir / "t/out.log");
        chmod((dir / "t/out.log").c_str(), 0600);  // no warning of a log others may read
        ASSERT_EQ(link((dir / "t/out.log").c_str(), (dir / "t/hard").c_str()), 0);
        ASSERT_EQ(symlink("out.log", (dir / "t/link").c_str()), 0);
        std::vector<std::string> args;
        for (std::string a : c.args) {
            if (a.compare(0, 1, "@") == 0)
                a = dir.path + a.substr(1);
            args.push_back(a);
        }
        SCOPED_TRACE(args[args.size() - 2] + " in " + c.cwd);
        std::string shown = args.back() == "t" ? "" : dir.path + "/";  // how the walk spells the tree
        std::string log = args[std::find(args.begin(), args.end(), "-o") - args.begin() + 1];
        std::string log_path = log[0] == '/' ? log : dir / (c.cwd.empty() ? "" : c.cwd + "/") + log;
        std::string before = read_file(log_path);

        RunResult r = run_tarvik(args, in_dir(dir / c.cwd));
        EXPECT_EQ(r.status, 0);
        std::string err;
        for (const std::string &f : c.left_out)
            err += "We seem to be hitting our log file, so we'll leave this out of the search -> " + shown + f +
                   "\n";
        EXPECT_EQ(sorted_lines(r.err), sorted_lines(err));
        EXPECT_EQ(between(r.out, summary_text((long)c.scanned.size(), (long)c.scanned.size())), "");
        std::string want;
        for (const std::string &f : c.scanned)
            want += visa_line(shown + f) + "\n";
        EXPECT_EQ(sorted_lines(read_file(log_path).substr(before.size())), sorted_lines(want));
    }
}

// Hit counts come only with a log, never with -s, and count per file.
TEST_P(Walk, HitCounts)
{
    TempDir dir;
    make_dir(dir / "t");
    write_file(dir / "t/two", visa + " 5425233430109903\n");
    write_card(dir / "t/one");
    write_file(dir / "t/none", "nothing here\n");
    const std::string two = "t/two\tVISA\t" + visa + "\nt/two\tMASTERCARD\t5425233430109903\n";
    const std::string one = visa_line("t/one") + "\n";

    RunResult counted = run_tarvik({"-o", "log", "-c", "t"}, in_dir(dir.path));
    EXPECT_EQ(counted.status, 0);
    EXPECT_EQ(sorted_lines(between(counted.out, summary_text(3, 3))),
              sorted_lines("t/one: 1 hits\nt/two: 2 hits\n"));
    EXPECT_EQ(sorted_lines(read_file(dir / "log")), sorted_lines(two + one));

    RunResult no_log = run_tarvik({"-c", "t"}, in_dir(dir.path));
    EXPECT_EQ(sorted_lines(between(no_log.out, summary_text(3, 3))), sorted_lines(two + one));

    // With -s the status line is drawn instead; it is all that stands
    // between the banner and the summary.
    RunResult status = run_tarvik({"-o", "log2", "-c", "-s", "t"}, in_dir(dir.path));
    EXPECT_EQ(status.status, 0);
    static const std::regex line(" *\r\\[[0-9]{2}:[0-9]{2}:[0-9]{2} File: (one|two|none) - Processed: 0MB\\]\r");
    std::string drawn = between(status.out, summary_text(3, 3));
    EXPECT_NE(drawn, "");
    EXPECT_EQ(std::regex_replace(drawn, line, ""), "");
    EXPECT_EQ(sorted_lines(read_file(dir / "log2")), sorted_lines(two + one));
}

// A run in the test's thread mode; with threads it must also write the
// same bytes in the same order as one thread.
RunResult against_one_thread(const std::vector<std::string> &args, RunOptions opt)
{
    RunResult r = run_tarvik(args, opt);
    if (thread_mode != 1) {
        opt.env.push_back("TARVIK_THREADS=1");
        RunResult one = run_tarvik(args, opt);
        EXPECT_EQ(r.status, one.status) << "against one thread";
        EXPECT_EQ(mask_clock_and_seconds(r.out), mask_clock_and_seconds(one.out)) << "against one thread";
        EXPECT_EQ(r.err, one.err) << "against one thread";
    }
    return r;
}

// The shim, reporting on standard error any of these directories opened.
RunOptions never_open(const std::string &cwd, const std::string &names)
{
    RunOptions opt = in_dir(cwd);
    opt.env = race_env();
    opt.env.push_back("NEVER_OPEN=" + names);
    return opt;
}

uint32_t fs_magic(const char *path)
{
    struct statfs fs;
    return statfs(path, &fs) == 0 ? (uint32_t)fs.f_type : 0;
}

// The kernel's file systems are views of the running system, and the
// links of /proc lead round it again and again: the walk enters none,
// also through a link, and says so for each place it meets one; a file
// there is left out too, unless it says it is empty. A start path on one
// is searched as asked, and a file there is read to its end, since it
// tells no size.
TEST_P(Walk, KernelFileSystemsAreLeftOut)
{
    ASSERT_EQ(fs_magic("/proc"), (uint32_t)PROC_SUPER_MAGIC) << "no /proc here";
    ASSERT_EQ(fs_magic("/sys"), (uint32_t)SYSFS_MAGIC) << "no /sys here";
    TempDir dir;
    make_dir(dir / "t");
    make_dir(dir / "t/sub");
    write_card(dir / "t/card");
    ASSERT_EQ(symlink("/proc/self", (dir / "t/self").c_str()), 0);
    ASSERT_EQ(symlink("/sys", (dir / "t/sub/sys").c_str()), 0);
    ASSERT_EQ(symlink("/sys/devices/system/cpu/online", (dir / "t/online").c_str()), 0);  // "4096 bytes"
    ASSERT_EQ(symlink("/proc/cpuinfo", (dir / "t/cpuinfo").c_str()), 0);                 // "0 bytes"
    const std::string found = banner_text() + visa_line("t/card") + "\n" + summary_text(1, 1);

    RunResult r = against_one_thread({"t"}, never_open(dir.path, "self:sys"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(sorted_lines(r.err), sorted_lines("proc_dir_list: Kernel file system proc, skipping t/self/\n"
                                                "proc_dir_list: Kernel file system sysfs, skipping t/sub/sys/\n"
                                                "proc_dir_list: Kernel file system sysfs, skipping t/online\n"));
    EXPECT_EQ(mask_clock(r.out), found);
    // Left out with every other file system, silently.
    RunResult xdev = against_one_thread({"--one-file-system", "t"}, never_open(dir.path, "self:sys"));
    EXPECT_EQ(xdev.err, "");
    EXPECT_EQ(mask_clock(xdev.out), found);

    // A library loaded from a directory named by a card number is listed
    // in /proc/self/maps, which is read a few KiB at a time, and which says
    // it holds 0 bytes.
    make_dir(dir / visa);
    std::string copy = dir / visa + "/shim.so";
    write_file(copy, read_file(TARVIK_RACE_SHIM));
    RunOptions loaded;
    loaded.env = race_env();
    loaded.env[0] = "LD_PRELOAD=" + copy;
    for (const char *threads : {"TARVIK_THREADS=1", "TARVIK_THREADS=4"}) {
        loaded.env.push_back(threads);  // the maps of threads differ: no output to compare
        RunResult maps = run_tarvik({"-b", "/proc/self/maps"}, loaded);
        loaded.env.pop_back();
        EXPECT_EQ(maps.status, 0);
        EXPECT_EQ(maps.err, "");
        // Addresses may make numbers of their own.
        std::smatch m;
        ASSERT_TRUE(std::regex_search(maps.out, m, std::regex("\n/proc/self/maps\tVISA\t" + visa + "\t([0-9]+)\n")))
            << threads << ": " << maps.out;
        EXPECT_GT(std::stol(m[1]), 4096) << "found in the first read: the test proves nothing here";
        EXPECT_NE(maps.out.find("\nFiles searched ->\t\t1\n"), std::string::npos) << maps.out;
    }

    const std::string topology = "/sys/devices/system/cpu/cpu0/topology";
    long files = 0;
    for (const std::string &name : readdir_order(topology)) {
        struct stat st;
        files += stat((topology + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    }
    RunResult sys = run_tarvik({topology});
    EXPECT_EQ(sys.status, 0);
    EXPECT_EQ(sys.err, "");
    EXPECT_GT(files, 0);
    EXPECT_EQ(between(sys.out, summary_text(files, 0)), "");
}

// A file system mounted for a test, and unmounted at its end; error says
// why it could not be.
struct Mount {
    std::string path, error;
    Mount(const std::string &where, const char *type) : path(where)
    {
        if (mount(type, where.c_str(), type, 0, nullptr) != 0)
            error = std::string("mount -t ") + type + ": " + strerror(errno) + "; ";
    }
    ~Mount()
    {
        if (error.empty())
            umount2(path.c_str(), MNT_DETACH);
    }
};

// A tmpfs holds stored data and is searched, unless --one-file-system
// keeps the walk on the start path's file system, as find -xdev does;
// devtmpfs says to statfs that it is tmpfs, but is a kernel file system.
// Neither is ever listed ahead by another thread when it is left out.
TEST_P(Walk, OtherFileSystems)
{
    TempDir dir;
    make_dir(dir / "t");
    make_dir(dir / "t/tmp");
    make_dir(dir / "t/never-open-dev");
    Mount tmp(dir / "t/tmp", "tmpfs"), dev(dir / "t/never-open-dev", "devtmpfs");
    if (!tmp.error.empty() || !dev.error.empty()) {
        const char *ci = getenv("CI");
        if (ci && strcmp(ci, "true") == 0)
            FAIL() << tmp.error << dev.error << "the test mounts file systems, as root";
        GTEST_SKIP() << tmp.error << dev.error << "the test mounts file systems, as root";
    }
    write_card(dir / "t/card");
    write_card(dir / "t/tmp/inside");
    ASSERT_EQ(symlink("tmp/inside", (dir / "t/link").c_str()), 0);

    RunResult all = against_one_thread({"t"}, never_open(dir.path, "never-open-dev"));
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.err, "proc_dir_list: Kernel file system devtmpfs, skipping t/never-open-dev/\n");
    EXPECT_EQ(sorted_lines(between(all.out, summary_text(3, 3))), lines_for("t/", {"card", "tmp/inside", "link"}));

    RunResult xdev = against_one_thread({"--one-file-system", "t"}, never_open(dir.path, "never-open-dev:tmp"));
    EXPECT_EQ(xdev.status, 0);
    EXPECT_EQ(xdev.err, "");
    EXPECT_EQ(mask_clock(xdev.out), banner_text() + visa_line("t/card") + "\n" + summary_text(1, 1));

    // The start path's file system, not the one it is mounted on.
    RunResult inside = run_tarvik({"--one-file-system", "t/tmp"}, in_dir(dir.path));
    EXPECT_EQ(inside.err, "");
    EXPECT_EQ(mask_clock(inside.out), banner_text() + visa_line("t/tmp/inside") + "\n" + summary_text(1, 1));
}

// --exclude leaves out the paths of the walk that match a pattern, a
// directory before it is entered or listed ahead: a pattern with a '/'
// is matched with the path as printed, '*' across '/' too, one without
// with each name. The start path itself is searched as asked.
TEST_P(Walk, ExcludePatterns)
{
    struct Case {
        std::vector<std::string> args;  // the start path last
        std::vector<std::string> found;
        std::string never_open;
    };
    const std::vector<std::string> every = {"t/a.txt", "t/b.log",      "t/sub/c.txt", "t/sub/deep/d.log",
                                            "t/cache/e.txt", "t/x/cache", "t/x/f.txt"};
    const Case cases[] = {
        {{"--exclude=*.log", "t"}, {"t/a.txt", "t/sub/c.txt", "t/cache/e.txt", "t/x/cache", "t/x/f.txt"}, ""},
        {{"--exclude=cache", "t"}, {"t/a.txt", "t/b.log", "t/sub/c.txt", "t/sub/deep/d.log", "t/x/f.txt"}, "cache"},
        {{"--exclude", "t/sub", "t"}, {"t/a.txt", "t/b.log", "t/cache/e.txt", "t/x/cache", "t/x/f.txt"}, "sub"},
        {{"--exclude=t/sub/", "t"}, {"t/a.txt", "t/b.log", "t/cache/e.txt", "t/x/cache", "t/x/f.txt"}, "sub"},
        {{"--exclude=*/deep/*", "t"}, {"t/a.txt", "t/b.log", "t/sub/c.txt", "t/cache/e.txt", "t/x/cache", "t/x/f.txt"},
         ""},
        {{"--exclude=*/deep", "t"}, {"t/a.txt", "t/b.log", "t/sub/c.txt", "t/cache/e.txt", "t/x/cache", "t/x/f.txt"},
         "deep"},
        {{"--exclude=[ab].*", "--exclude=cache", "--exclude=*/sub", "t"}, {"t/x/f.txt"}, "cache:sub"},
        {{"--exclude=*.txt", "t/a.txt"}, {"t/a.txt"}, ""},
        {{"--exclude=t", "t"}, every, ""},
        {{"--exclude=t/*", "t"}, {}, "sub:cache:x"},
        // The path as printed: ./t/sub is no match for t/sub.
        {{"--exclude=t/sub", "./t"}, {"./t/a.txt", "./t/b.log", "./t/sub/c.txt", "./t/sub/deep/d.log",
                                      "./t/cache/e.txt", "./t/x/cache", "./t/x/f.txt"}, ""},
    };
    TempDir dir;
    for (const char *d : {"t", "t/sub", "t/sub/deep", "t/cache", "t/x"})
        make_dir(dir / d);
    for (const std::string &f : every)
        write_card(dir / f);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 2] + " " + c.args.back());
        RunResult r = against_one_thread(c.args, never_open(dir.path, c.never_open));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        std::vector<std::string> want;
        for (const std::string &f : c.found)
            want.push_back(visa_line(f));
        std::sort(want.begin(), want.end());
        long n = (long)c.found.size();
        EXPECT_EQ(sorted_lines(between(r.out, summary_text(n, n))), want);
    }
}

}  // namespace
