// Trees and names made by somebody else: swapped files, planted links,
// link mazes, the run's own output in the tree, names that would drive a
// terminal. Each run ends with its exact messages and status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "detect/steady_path.h"
#include "helpers.h"

namespace {

void make_dir(const std::string &path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

uid_t uid_of(const char *user)
{
    const struct passwd *pw = getpwnam(user);
    return pw ? pw->pw_uid : (uid_t)-1;
}

struct Hostile : ThreadModes {};
THREAD_MODES(Hostile);

// The race is staged by tests/race_shim: just before tarvik opens them,
// one file becomes a link to /dev/zero, one a FIFO that nobody writes to,
// another a different file. None of them is opened, as the shim would
// tell: opening a device may have an effect of its own, and a FIFO's
// open may wait for ever. Only somebody who may change the directory can
// swap its files, so it is shared in each way that lets another user do
// that; in a directory only the runner may change files are opened
// directly.
TEST_P(Hostile, FileSwappedBetweenStatAndOpen)
{
    struct shared_as {
        const char *how;
        mode_t mode;
        const char *owner;
    };
    const shared_as ways[] = {
        {"written by anybody", 0777, nullptr},
        {"sticky, like /tmp", 01777, nullptr},
        {"written by its group", 0775, nullptr},
        {"owned by somebody else", 0755, "nobody"},
    };
    for (const shared_as &way : ways) {
        SCOPED_TRACE(way.how);
        TempDir top;
        std::string shared = top / "shared";
        make_dir(shared);
        ASSERT_EQ(chmod(shared.c_str(), way.mode), 0);
        if (way.owner && geteuid() == 0)
            ASSERT_EQ(chown(shared.c_str(), uid_of(way.owner), (gid_t)-1), 0);
        else if (way.owner)
            continue;  // only root gives a directory away
        const std::vector<std::string> swapped = {"swap-for-device", "swap-for-fifo", "swap-for-file"};
        for (const std::string &name : swapped)
            write_card(shared + "/" + name);
        std::vector<std::string> cards = cards_after(shared, swapped);
        // From the directory above, and from inside it.
        RunOptions opt = in_dir(top.path);
        opt.env = race_env();
        opt.timeout = 30;  // /dev/zero never ends
        RunResult walk = run_tarvik({"shared"}, opt);
        EXPECT_EQ(walk.status, 0);
        EXPECT_EQ(sorted_lines(walk.err),
                  sorted_lines("open_scan_file: shared/swap-for-device changed before it could be opened, skipping\n"
                               "open_scan_file: shared/swap-for-fifo changed before it could be opened, skipping\n"
                               "open_scan_file: shared/swap-for-file changed before it could be opened, skipping\n"));
        std::string want;
        for (const std::string &c : cards)
            want += visa_line("shared/" + c) + "\n";
        EXPECT_EQ(sorted_lines(between(walk.out, summary_text((long)cards.size(), (long)cards.size()))),
                  sorted_lines(want));

        opt.cwd = shared;
        for (const std::string &name : swapped) {
            unlink((shared + "/" + name).c_str());
            write_card(shared + "/" + name);
            RunResult single = run_tarvik({name}, opt);
            EXPECT_EQ(single.status, 0);
            EXPECT_EQ(single.err, "open_scan_file: " + name + " changed before it could be opened, skipping\n");
            EXPECT_EQ(mask_clock(single.out), banner_text() + summary_text(0, 0));
        }
    }
}

// Which paths nobody but the runner (or root) can change: every directory
// on the way, the working directory first for a relative path. Each is
// judged after another that shares some of its directories, as the walk
// asks.
TEST(SteadyPath, EveryDirectoryOnTheWayCounts)
{
    TempDir top;
    for (const char *dir : {"ours", "ours/deep", "shared", "shared/a", "shared/b", "group", "others", "real"})
        make_dir(top / dir);
    ASSERT_EQ(chmod((top / "shared").c_str(), 01777), 0);
    ASSERT_EQ(chmod((top / "group").c_str(), 0770), 0);
    ASSERT_EQ(chmod((top / "others").c_str(), 0757), 0);
    ASSERT_EQ(symlink("real", (top / "link").c_str()), 0);
    char was[4096];
    ASSERT_NE(getcwd(was, sizeof was), nullptr);
    ASSERT_EQ(chdir(top.path.c_str()), 0);
    const struct {
        const char *path;
        int steady;
    } cases[] = {
        {"file", 1},           {"ours/file", 1},        {"ours/deep/file", 1}, {"./ours/deep/file", 1},
        {"shared/a/file", 0},  {"shared/b/file", 0},    {"shared/file", 0},    {"ours/deep/file", 1},
        {"group/file", 0},     {"others/file", 0},      {"link/file", 0},        {"real/file", 1},      {"real/../ours/file", 1},
        {"ours/deep/f", 1},    {"ours/missing/file", 0}, {"ours/file", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(path_is_steady(c.path), c.steady) << c.path;
    ASSERT_EQ(chdir(was), 0);
}

// A link in a directory that anybody may write is followed only when the
// runner owns it, or, in a sticky one, the directory's owner, whatever the
// kernel's protected_symlinks setting.
TEST_P(Hostile, LogLinkPlantedInASharedDirectory)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to own links as other users";
    const uid_t nobody = uid_of("nobody"), daemon = uid_of("daemon");
    struct Case {
        const char *what;
        uid_t link_owner;
        bool as_nobody;
        mode_t dir_mode;
        bool refused;
    };
    const Case cases[] = {
        {"root follows nobody's link", nobody, false, 01777, true},
        {"nobody follows daemon's link", daemon, true, 01777, true},
        {"root follows its own link", 0, false, 01777, false},
        {"nobody follows its own link", nobody, true, 01777, false},
        {"nobody follows the directory owner's link", 0, true, 01777, false},
        {"not sticky: root follows nobody's link", nobody, false, 0777, true},
        {"not sticky: nobody follows the directory owner's link", 0, true, 0777, true},
        {"not sticky: root follows its own link", 0, false, 0777, false},
        {"not sticky: nobody follows its own link", nobody, true, 0777, false},
        {"sticky, not writable by others", nobody, false, 01775, false},
        {"not writable by others", nobody, false, 0775, false},
    };
    TempDir scanned;
    write_card(scanned / "f");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir shared, home;
        std::string target = home / "pan.log", log = shared / "log";
        write_file(target, "");
        ASSERT_EQ(chown(target.c_str(), c.as_nobody ? nobody : 0, (gid_t)-1), 0);
        chmod(target.c_str(), 0600);
        ASSERT_EQ(symlink(target.c_str(), log.c_str()), 0);
        ASSERT_EQ(lchown(log.c_str(), c.link_owner, (gid_t)-1), 0);
        chmod(shared.path.c_str(), c.dir_mode);
        RunOptions opt;
        opt.as_nobody = c.as_nobody;
        RunResult r = run_tarvik({"-o", log, scanned / "f"}, opt);
        if (c.refused) {
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "Unable to open logfile " + log + " for writing; errno=13\n");
            EXPECT_EQ(read_file(target), "");
        } else {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(read_file(target), visa_line(scanned / "f") + "\n");
        }
    }

    // The links that name a run's own descriptors are followed.
    RunResult out = run_tarvik({"-o", "/dev/stdout", scanned / "f"});
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(mask_clock(out.out), banner_text() + visa_line(scanned / "f") + "\n" + summary_text(1, 1));
    TempDir shared;
    chmod(shared.path.c_str(), 01777);
    std::string fd3 = shared / "fd3.log";
    RunOptions opt;
    opt.as_nobody = true;
    opt.wrapper = {"bash", "-c", "umask 077; exec \"$0\" \"$@\" 3>>" + fd3};
    RunResult three = run_tarvik({"-o", "/dev/fd/3", scanned / "f"}, opt);
    EXPECT_EQ(three.status, 0);
    EXPECT_EQ(three.err, "");
    EXPECT_EQ(read_file(fd3), visa_line(scanned / "f") + "\n");
}

// What user nobody plants, with sh -c's command.
void plant_as_nobody(const std::string &command)
{
    std::string run = "setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c 'umask 077; " + command + "'";
    ASSERT_EQ(system(run.c_str()), 0) << run;
}

// In a sticky directory that anybody may write, a regular file or a FIFO
// owned by neither the runner nor the directory's owner is refused as the
// log, whatever the kernel's protected_regular and protected_fifos
// settings: its owner would read every line. Root's run over files that
// nobody planted.
TEST_P(Hostile, LogFilePlantedInASharedDirectory)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run over files of another user";
    TempDir scanned;
    write_card(scanned / "f");
    struct Case {
        const char *what;
        mode_t dir_mode;
        const char *planted;  // what nobody makes in the directory
        char own;             // what root makes there as the log: a file, a FIFO, a link to planted
        bool as_nobody, refused;
    };
    const Case cases[] = {
        {"nobody's file", 01777, ": >log", 0, false, true},
        {"nobody's FIFO", 01777, "mkfifo log", 0, false, true},
        {"root's link to nobody's file", 01777, ": >planted", 'l', false, true},
        {"root's own file", 01777, nullptr, 'f', false, false},
        {"root's own FIFO", 01777, nullptr, 'p', false, false},
        {"the directory owner's file, as nobody", 01777, nullptr, 'f', true, false},
        {"nobody's file, not sticky", 0777, ": >log", 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir shared;
        chmod(shared.path.c_str(), c.dir_mode);
        const std::string log = shared / "log", target = c.own == 'l' ? shared / "planted" : log;
        if (c.planted)
            plant_as_nobody("cd " + shared.path + " && " + c.planted);
        if (c.own == 'l') {
            ASSERT_EQ(symlink("planted", log.c_str()), 0);
        } else if (c.own == 'p') {
            ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
        } else if (c.own == 'f') {
            write_file(log, "");
            chmod(log.c_str(), c.as_nobody ? 0666 : 0600);
        }
        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        bool fifo = S_ISFIFO(st.st_mode);
        // Whoever planted a FIFO reads it.
        int reader = fifo ? open(target.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        RunOptions opt;
        opt.as_nobody = c.as_nobody;
        RunResult r = run_tarvik({"-o", log, scanned / "f"}, opt);
        std::string got;
        if (fifo) {
            char buf[4096];
            ssize_t n;
            while ((n = read(reader, buf, sizeof buf)) > 0)
                got.append(buf, (size_t)n);
            close(reader);
        } else {
            got = read_file(target);
        }
        if (c.refused) {
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "Unable to open logfile " + log + " for writing; errno=13\n");
            EXPECT_EQ(got, "");
        } else {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, c.as_nobody ? "open_logfile: Warning: log file " + log +
                                               " has mode 0666; users other than its owner can read or change it\n"
                                         : "");
            EXPECT_EQ(got, visa_line(scanned / "f") + "\n");
        }
    }
}

// A log that others may read or write is used as it is, with a warning.
TEST_P(Hostile, LooseLogModeIsWarnedOf)
{
    TempDir dir;
    write_card(dir / "f");
    const std::string log = dir / "log";
    const mode_t modes[] = {0600, 0700, 0610, 0601, 0640, 0620, 0604, 0602, 0666, 0644, 0606};
    for (mode_t mode : modes) {
        char octal[8];
        snprintf(octal, sizeof octal, "%04o", (unsigned)mode);
        SCOPED_TRACE(octal);
        write_file(log, "");
        chmod(log.c_str(), mode);
        RunResult r = run_tarvik({"-o", log, dir / "f"});
        EXPECT_EQ(r.status, 0);
        bool loose = mode & 066;
        EXPECT_EQ(r.err, loose ? "open_logfile: Warning: log file " + log + " has mode " + octal +
                                     "; users other than its owner can read or change it\n"
                               : "");
        EXPECT_EQ(read_file(log), visa_line(dir / "f") + "\n");
        struct stat st;
        ASSERT_EQ(stat(log.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
}

// Each level holds a card and two links to the next: 2^30 paths to the
// last level. Through links a directory is entered at most 64 times.
TEST_P(Hostile, LinksCannotMakeTheWalkExponential)
{
    TempDir dir;
    const int depth = 30, limit = 64;
    make_dir(dir / "chain");
    for (int k = 0; k <= depth; k++) {
        std::string level = dir / "chain/" + std::to_string(k);
        make_dir(level);
        write_card(level + "/f");
        for (const char *link : {"/a", "/b"}) {
            if (k < depth) {
                ASSERT_EQ(symlink(("../" + std::to_string(k + 1)).c_str(), (level + link).c_str()), 0);
            }
        }
    }
    long entries = 1, results = 1, refused = 0;
    for (int k = 1; k <= depth; k++) {
        long asked = 2 * entries;
        entries = std::min(asked, (long)limit);
        results += entries;
        refused += asked - entries;
    }
    RunOptions opt = in_dir(dir / "chain");
    opt.timeout = 60;
    RunResult r = run_tarvik({"0"}, opt);
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> err = sorted_lines(r.err);
    EXPECT_EQ((long)err.size(), refused);
    static const std::regex message("proc_dir_list: Directory already entered 64 times through links, "
                                    "not entering 0/([ab]/){7,30}");
    for (const std::string &line : err)
        ASSERT_TRUE(std::regex_match(line, message)) << line;
    std::vector<std::string> lines = sorted_lines(between(r.out, summary_text(results, results)));
    EXPECT_EQ((long)lines.size(), results);
    static const std::regex result("0/([ab]/){0,30}f\tVISA\t4000056655665556");
    for (const std::string &line : lines)
        ASSERT_TRUE(std::regex_match(line, result)) << line;
    EXPECT_EQ(std::adjacent_find(lines.begin(), lines.end()), lines.end()) << "a path searched twice";
}

// Standard output is a file of the tree, the log, or both: it is never
// searched, and nothing written to it overwrites anything else.
TEST_P(Hostile, StandardOutputIsTheLogOrInTheTree)
{
    struct Case {
        std::vector<std::string> args;
        std::string stdout_path, err;
        bool results_on_stdout;
    };
    const Case cases[] = {
        {{"t"}, "t/out.txt", "tarvik: t/out.txt: input file is also the output\n", true},
        {{"t/out.txt"}, "t/out.txt", "tarvik: t/out.txt: input file is also the output\n", false},
        {{"-o", "/dev/stdout", "t"}, "out.txt", "", true},
        {{"-o", "out.txt", "t"}, "out.txt", "", true},
        {{"-o", "t/out.txt", "t"}, "t/out.txt",
         "We seem to be hitting our log file, so we'll leave this out of the search -> t/out.txt\n", true},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const std::string &a : c.args)
            line += a + " ";
        SCOPED_TRACE(line + "> " + c.stdout_path);
        TempDir dir;
        make_dir(dir / "t");
        write_card(dir / "t/a");
        write_file(dir / c.stdout_path, "");
        chmod((dir / c.stdout_path).c_str(), 0600);
        RunOptions opt = in_dir(dir.path);
        opt.stdout_path = dir / c.stdout_path;
        RunResult r = run_tarvik(c.args, opt);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        std::string results = c.results_on_stdout ? visa_line("t/a") + "\n" : "";
        EXPECT_EQ(mask_clock(read_file(dir / c.stdout_path)),
                  banner_text() + results + summary_text(c.results_on_stdout, c.results_on_stdout));
    }
}

// Every name in every message, result, hit-count and status line is
// escaped; so are C1 and bidi controls in UTF-8, while other UTF-8 stays as
// it is.
TEST_P(Hostile, NamesCannotDriveTheTerminal)
{
    TempDir dir;
    const std::string unreadable = "r\x1b[31m\xe2\x81\xa7", locked = "d\xc2\x9b" "2J", dangling = "l\r", loop = "up\x07";
    const std::string c1 = "c\xc2\x85\xc2\x9f\xc2\xa0\xc3\xa9\xe2\x80\xae\xe2\x80\xaf\xc2", log = "log\x1b]0;x\x07";
    write_card(dir / unreadable);
    chmod((dir / unreadable).c_str(), 0600);
    make_dir(dir / locked);
    chmod((dir / locked).c_str(), 0700);
    ASSERT_EQ(symlink("nowhere", (dir / dangling).c_str()), 0);
    ASSERT_EQ(symlink(".", (dir / loop).c_str()), 0);
    write_card(dir / c1);
    write_file(dir / log, "earlier\n");  // not empty, so the walk meets it
    chmod((dir / log).c_str(), 0600);
    ASSERT_EQ(chown((dir / log).c_str(), uid_of("nobody"), (gid_t)-1), 0);
    RunOptions opt = in_dir(dir.path);
    opt.as_nobody = true;
    RunResult r = run_tarvik({"-o", log, "-c", "."}, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(sorted_lines(r.err),
              sorted_lines("tarvik: Unable to open file ./r\\x1b[31m\\xe2\\x81\\xa7 for reading; Permission Denied\n"
                           "proc_dir_list: Can't open dir ./d\\xc2\\x9b2J/; errno=13\n"
                           "get_file_stat: File ./l\\r not found, can't get stat info\n"
                           "proc_dir_list: file ./l\\r not found, can't stat\n"
                           "proc_dir_list: Directory loop, not entering ./up\\x07/\n"
                           "We seem to be hitting our log file, so we'll leave this out of the search -> "
                           "./log\\x1b]0;x\\x07\n"));
    const std::string shown = "./c\\xc2\\x85\\xc2\\x9f\xc2\xa0\xc3\xa9\\xe2\\x80\\xae\xe2\x80\xaf\xc2";
    EXPECT_EQ(read_file(dir / log), "earlier\n" + visa_line(shown) + "\n");
    EXPECT_EQ(between(r.out, summary_text(1, 1)), shown + ": 1 hits\n");

    RunResult nolog = run_tarvik({"-o", "/nonexistent\x1b[2J/log", "."}, opt);
    EXPECT_EQ(nolog.status, 255);
    EXPECT_EQ(nolog.err, "Unable to open logfile /nonexistent\\x1b[2J/log for writing; errno=2\n");
}

}  // namespace
