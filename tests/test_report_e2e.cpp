// The built tarvik-report, run as a user would on logs that the built tarvik
// wrote or that were made by hand: standard output, standard error, the
// report file and the exit status, exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "helpers.h"

namespace {

// The options come by value and only the program is replaced, so a caller's output path,
// directory, wrapper or environment still reaches run_tarvik. The same runner thus serves both
// binaries.
RunResult report(const std::vector<std::string> &args, RunOptions opt = RunOptions())
{
    opt.program = TARVIK_REPORT_BIN;
    return run_tarvik(args, opt);
}

// Runs inside dir, so the tests can give tarvik short relative names such as t and all.log; these
// names then appear as they are in the log and in the report's tables.
RunResult tarvik_in(const std::string &dir, const std::vector<std::string> &args)
{
    return run_tarvik(args, in_dir(dir));
}

// The lines of text from the one that equals first up to the empty line
// after it.
std::string section(const std::string &text, const std::string &first)
{
    // Only the first occurrence is looked at, and it must start a line. A miss returns a text that
    // names the section, so the EXPECT_EQ comparing it fails with a readable message instead of
    // substr throwing on npos.
    size_t at = text.find(first + "\n");
    if (at == std::string::npos || (at > 0 && text[at - 1] != '\n'))
        return "<no section " + first + ">";
    // The + 1 keeps the newline that ends the section's last line and drops the empty line after
    // it, so the result compares equal to a chain of rows that each end in a newline. A section
    // that closes the output has no empty line after it and runs to the end of the text.
    size_t end = text.find("\n\n", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

// A path of n characters ending in the given tail.
std::string path_of(size_t n, const std::string &tail = "") { return "/" + std::string(n - tail.size() - 1, 'd') + tail; }

// s must not be longer than width: the subtraction is unsigned, so a longer name would wrap to a
// huge count and std::string would throw.
std::string pad(const std::string &s, size_t width) { return s + std::string(width - s.size(), ' '); }

// Thirteen digits in a row count as a number shown in full. 4000056655665556 matches, while its
// masked form 400005******5556 has runs of only six and four digits, and counts such as 60,000 are
// broken by their commas.
bool holds_full_number(const std::string &text) { return std::regex_search(text, std::regex("[0-9]{13}")); }

// The figures are text, not integers, because the caller also tests how they are written: "60,000"
// with its comma, or a distinct count followed by the note on masked numbers.
std::string head(const std::string &numbers, const std::string &distinct, const std::string &files,
                 const std::string &hosts, const std::string &failed, const std::string &incomplete = "0")
{
    return "Numbers found          " + numbers + "\nDistinct numbers       " + distinct +
           "\nFiles                  " + files + "\nHosts                  " + hosts +
           "\nHosts failed (no log)  " + failed + "\nHosts incomplete       " + incomplete + "\n";
}

// A row of a table of counts: each right-aligned in 11 columns.
std::string row(std::initializer_list<const char *> counts, const std::string &rest)
{
    // One space parts two counts and two spaces come before the rest, so {"6", "6"} gives ten
    // spaces and a 6, one space, ten spaces and a 6, then two spaces. A count may have at most 11
    // characters, or the unsigned subtraction wraps.
    std::string s;
    for (const char *c : counts) {
        if (!s.empty())
            s += ' ';
        s += std::string(11 - strlen(c), ' ') + c;
    }
    return s + "  " + rest + "\n";
}

// tarvik's every option set, run after run into one log, over a tree whose
// long paths cut the first three fields of a line at each place they can be
// cut and whose one odd name is escaped.
TEST(ReportRun, EveryOptionSetOfTarvikAddsUp)
{
    TempDir tmp;
    std::string x(200, 'x'), y(200, 'y'), deep = "t/" + x + "/" + y;
    // Parents stand before their children in the list, since mkdir makes only the last part of a
    // path. deep is 2 + 200 + 1 + 200 = 403 characters long.
    for (const std::string &d : {std::string("t"), std::string("t/a"), std::string("t/b"), "t/" + x, deep})
        ASSERT_EQ(mkdir((tmp / d).c_str(), 0755), 0);
    write_file(tmp / "t/a/plain.txt", "4000056655665556 5425233430109903 378282246310005\n");
    write_file(tmp / "t/a/track.txt", "%B4917484589897107^DOE/JANE^2612101\n;5204740009900014=2612101?\n");
    write_file(tmp / "t/b/dup.txt", "4000056655665556 and 4000056655665556\n");
    write_file(tmp / "t/we\tird\n\x1b.txt", "30569309025904\n");
    // Path lengths 485, 495 and 505 put the cut of "PATH\tDISCOVER\tDIGITS"
    // right after the digits, in them and in the type; 600 in the path.
    std::vector<std::string> cut;
    // A result line is cut at 511 bytes. With DISCOVER and 16 digits, 485 + 1 + 8 + 1 + 16 is
    // exactly 511; at 495 six digits still fit, at 505 five letters of the type, and at 600 the
    // path itself is cut. The file names are what is left after deep and a slash: 81, 91, 101 and
    // 196 characters.
    for (size_t len : {485, 495, 505, 600}) {
        cut.push_back(deep + "/" + std::string(len - deep.size() - 1, 'n'));
        write_file(tmp / cut.back(), "6011000990139424\n");
    }
    int runs = 0;
    // The low four bits of opts switch -b, -e, -j and -f; the two bits above choose among no track
    // option, -t 1, -t 2 and -T. So opts 37, binary 10 0101, runs with -b -j -t 2. Each bit is on
    // in half of the 64 runs, which is where the 32s in the expected tables come from.
    for (int opts = 0; opts < 64; opts++, runs++) {
        std::vector<std::string> args = {"-o", "all.log"};
        for (int bit = 0; bit < 4; bit++)
            if (opts & 1 << bit)
                args.push_back(std::string("-") + "bejf"[bit]);
        // Entry 0 is null because no track option is given then; entry 3 is not reached, since the
        // -T branch takes that value first.
        const char *const track[] = {nullptr, "1", "2", nullptr};
        if (opts >> 4 == 3)
            args.push_back("-T");
        else if (track[opts >> 4])
            args.insert(args.end(), {"-t", track[opts >> 4]});
        args.push_back("t");
        // Every run names the same all.log and tarvik adds to it, so one failed run would put all
        // the totals below off; the ASSERT stops the test there.
        ASSERT_EQ(tarvik_in(tmp.path, args).status, 0);
    }
    ASSERT_EQ(runs, 64);

    RunResult r = report({tmp / "all.log"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // 12 lines a run: 4 VISA, 2 MASTERCARD, 1 AMEX, 1 DINERS and the four long
    // paths, the first two with their type; with -f, the 600 one's alone is cut.
    std::string host = "all.log";
    std::string n81 = deep + "/" + std::string(81, 'n'), n91 = deep + "/" + std::string(91, 'n');
    std::string n101 = deep + "/" + std::string(101, 'n'), n600 = cut[3].substr(0, 511);
    // 768 is 64 runs of 12 lines. The six distinct numbers leave out 6011000990139424: even the
    // line that holds all its digits fills 511 bytes, so it cannot be told from a cut one. (cut
    // off) is 96: the 505 and 600 paths in the 32 runs with types, and the 600 path again in the
    // 32 with -f. t holds one file of its own, 64 numbers, but all 768 lie below it; rows with
    // equal counts go by path.
    EXPECT_EQ(r.out, head("768", "6", "8", "1", "0") +
                         "\nBy card type\n" +
                         row({"128"}, "VISA") + row({"64"}, "DISCOVER") + row({"64"}, "MASTERCARD") +
                         row({"32"}, "AMEX") + row({"32"}, "DINERS_CLUB_CARTE_BLANCHE") +
                         row({"352"}, "(no type: -f)") + row({"96"}, "(cut off)") +
                         "\nBy host\n    numbers       files    searched      errors  host\n" +
                         row({"768", "8", "-", "-"}, host) +
                         "\nBy track mark\n" + row({"32"}, "TRACK_1") + row({"32"}, "TRACK_2") + row({"704"}, "none") +
                         "\nDirectories with the most numbers\n      in it   and below  host:directory\n" +
                         row({"320", "320"}, host + ":t/a") + row({"256", "256"}, host + ":" + deep) +
                         row({"128", "128"}, host + ":t/b") + row({"64", "768"}, host + ":t") +
                         "\nFiles with the most numbers\n    numbers  host:file\n" +
                         row({"192"}, host + ":t/a/plain.txt") + row({"128"}, host + ":t/a/track.txt") +
                         row({"128"}, host + ":t/b/dup.txt") + row({"64"}, host + ":t/we\\tird\\n\\x1b.txt") +
                         row({"64"}, host + ":" + n81) + row({"64"}, host + ":" + n91) +
                         row({"64"}, host + ":" + n101) + row({"64"}, host + ":" + n600));
}

// The types and lengths of --issuers=current, found as written, whole
// and masked: every one counted, the 19-digit numbers among them.
TEST(ReportRun, TypesAndLengthsOfTheCurrentTable)
{
    TempDir tmp;
    // Nine numbers but eight distinct: 2223003122003222 stands here once in groups of four and
    // once unbroken, and how it is written must not make it two. The lengths run from 14 digits
    // for Diners to 19 for UnionPay and the first Discover.
    write_file(tmp / "cards.txt",
               "UnionPay 6212 3456 7890 1234 569, Discover 6221 2612 3456 7890 129\n"
               "Discover 6512.3456.7890.1234.0 Maestro 6759-1234-5678-9012-37\n"
               "Mir 2200123456789019 Diners 3614 890064 7913 JCB 3530111333300000\n"
               "Mastercard 2223 0031 2200 3222 again 2223003122003222\n");
    const std::string types = "\nBy card type\n" + row({"2"}, "DISCOVER") + row({"2"}, "MASTERCARD") +
                              row({"1"}, "DINERS_CLUB") + row({"1"}, "JCB") + row({"1"}, "MAESTRO") +
                              row({"1"}, "MIR") + row({"1"}, "UNIONPAY");
    for (const char *mask : {"", "--mask"}) {
        SCOPED_TRACE(*mask ? mask : "whole");
        std::vector<std::string> args = {"--as-written", "--issuers=current", "-o", "cards.log", "cards.txt"};
        if (*mask)
            args.insert(args.begin(), mask);
        // tarvik adds to a log that is already there, so without this the masked pass would read
        // the whole numbers of the first pass as well and count 18.
        unlink((tmp / "cards.log").c_str());
        ASSERT_EQ(tarvik_in(tmp.path, args).status, 0);
        RunResult r = report({tmp / "cards.log"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // Only the text before the host table is compared. Masking changes nothing but the note on
        // the distinct line, as no two of these numbers share both their first six and their last
        // four digits.
        EXPECT_EQ(r.out.substr(0, r.out.find("\nBy host")),
                  head("9", *mask ? "8 (masked numbers in the logs: told apart by their first six and last four digits)"
                                  : "8",
                       "1", "1", "0") +
                      types);
    }
}

TEST(ReportRun, HostsTaggedMergedAndMissing)
{
    TempDir tmp;
    write_file(tmp / "a.log", "/srv/x\tVISA\t4000056655665556\n/srv/y\tVISA\t4000056655665556\n");
    write_file(tmp / "b.log", "/srv/x\tAMEX\t378282246310005\t7\n");
    write_file(tmp / "empty.log", "");
    write_file(tmp / "c=d.log", "/data/x\tVISA\t4000056655665556\n");
    // The / binds tighter than the +, so each path is joined first and the tag is put before it.
    // The c=d.log argument has an = as well, but behind the slashes of its path, and is expected
    // to count as untagged. delta= names an empty path, hence the error with nothing between its
    // colons.
    RunResult r = report({"alpha=" + tmp / "a.log", "beta=" + tmp / "missing.log", "alpha=" + tmp / "b.log",
                          "gamma=" + tmp / "empty.log", "alpha=" + tmp / "gone.log", tmp / "c=d.log", "delta="},
                         in_dir(tmp.path));
    // A log that cannot be opened gives status 1, but the summary is still written from the logs
    // that were read.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tarvik-report: " + tmp / "missing.log" + ": No such file or directory\n" +
                         "tarvik-report: " + tmp / "gone.log" + ": No such file or directory\n" +
                         "tarvik-report: : No such file or directory\n");
    // One number on three hosts is one distinct number; /srv/x of alpha is one file.
    EXPECT_EQ(section(r.out, "Numbers found          4"), head("4", "2", "3", "5", "3"));
    // Untagged, a log is named by its file's name.
    size_t w = strlen("c=d.log");
    // Rows go by count, then by name. alpha counts among the three failed hosts though two of its
    // three logs were read, while gamma, whose log is there but empty, is a host with nothing
    // found and no remark.
    EXPECT_EQ(section(r.out, "By host"), "By host\n    numbers       files    searched      errors  host\n" +
                                             row({"3", "2", "-", "-"}, pad("alpha", w) + "  (1 of 3 logs missing: failed or unreachable)") +
                                             row({"1", "1", "-", "-"}, "c=d.log") +
                                             row({"0", "0", "-", "-"}, pad("beta", w) + "  (no log: failed or unreachable)") +
                                             row({"0", "0", "-", "-"}, pad("delta", w) + "  (no log: failed or unreachable)") +
                                             row({"0", "0", "-", "-"}, "gamma"));
}

// Past the first sizes of every table.
TEST(ReportRun, ManyFilesDirectoriesAndNumbers)
{
    TempDir tmp;
    std::string log;
    // 10,000 divides 30,000, so a file's number also fixes its directory: f7, f10007 and f20007
    // all lie in /d7. Lines i and i + 30,000 name the same file, which makes 30,000 files of two
    // numbers. The numbers repeat only after 50,000, so the last 10,000 lines add no distinct
    // ones.
    for (int i = 0; i < 60000; i++)
        log += "/d" + std::to_string(i % 10000) + "/f" + std::to_string(i % 30000) + "\tVISA\t" +
               std::to_string(4000000000000000LL + i % 50000) + "\n";
    write_file(tmp / "a.log", log);
    RunResult r = report({"h=" + tmp / "a.log"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(section(r.out, "Numbers found          60,000"), head("60,000", "50,000", "30,000", "1", "0"));
    // Each /dN holds three files of two numbers each; ties go by path.
    std::string top = "Directories with the most numbers\n      in it   and below  host:directory\n" +
                      row({"6", "6"}, "h:/d0") + row({"6", "6"}, "h:/d1") + row({"6", "6"}, "h:/d10");
    // Paths compare as text, which puts /d10 before /d2. Only the first rows are checked, so the
    // length of the table stays free.
    EXPECT_EQ(section(r.out, "Directories with the most numbers").substr(0, top.size()), top);
}

// A member's path names the file on disk, then members in braces whose
// names hold slashes of their own: it lies in the file's directory.
TEST(ReportRun, MembersLieInTheDirectoryOfTheirFile)
{
    TempDir tmp;
    // Only braces that close at the end of the path mark members: the slash in
    // {xl/sharedStrings.xml} does not make a directory, but d{x}/srv does, as the path goes on
    // after its brace. In odd{name/c.txt the brace is never closed, so it is an ordinary character
    // of the directory's name.
    write_file(tmp / "m.log", "srv/invoice.pdf{page 3}\tVISA\t4000056655665556\n"
                              "mail/inbox.mbox{3}{refunds.xlsx}{xl/sharedStrings.xml}\tVISA\t4000056655665556\n"
                              "mail/letter.eml{1}{a/b.csv}\tAMEX\t378282246310005\n"
                              "d{x}/srv/a.tar.gz{home/ann/c.txt}\tAMEX\t378282246310005\n"
                              "odd{name/c.txt\tAMEX\t378282246310005\n");
    RunResult r = report({"h=" + tmp / "m.log"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(section(r.out, "Directories with the most numbers"),
              "Directories with the most numbers\n      in it   and below  host:directory\n" +
                  row({"2", "2"}, "h:mail") + row({"1", "1"}, "h:d{x}/srv") + row({"1", "1"}, "h:odd{name") +
                  row({"1", "1"}, "h:srv"));
}

TEST(ReportRun, LinesItCannotReadAreNamedAndPassedOver)
{
    TempDir tmp;
    std::string good = "/srv/x\tVISA\t4000056655665556\n";
    // The literal is split after \x01 because a hex escape takes every hex digit that follows, and
    // the b would become part of it. The line after this one is empty; it takes number 5 in the
    // count of lines but is not reported.
    std::string log = good + "hello\tworld\n" + good + "/srv/a\x01" "b\tVISA\t5425233430109903\n\n" +
                      std::string(3000, '/') + "\tVISA\t5425233430109903\n" + good;
    for (int i = 0; i < 8; i++)
        log += "/srv/x\tVISA\t5425233430109903\tx\n";
    log += good + "/srv/x\tVISA\t54252334";
    write_file(tmp / "bad.log", log);
    write_file(tmp / "ok.log", good);
    RunResult r = report({"h=bad.log", "ok.log"}, in_dir(tmp.path));
    EXPECT_EQ(r.status, 1);
    // Ten lines are named and the rest only counted: 2, 4, 6 and 8 to 14 by name, then 15 and 17
    // in the total of 12.
    EXPECT_EQ(r.err, "tarvik-report: bad.log:2: the offset is not a number\n"
                     "tarvik-report: bad.log:4: a control byte in the path\n"
                     "tarvik-report: bad.log:6: longer than a result line\n"
                     "tarvik-report: bad.log:8: the offset is not a number\n"
                     "tarvik-report: bad.log:9: the offset is not a number\n"
                     "tarvik-report: bad.log:10: the offset is not a number\n"
                     "tarvik-report: bad.log:11: the offset is not a number\n"
                     "tarvik-report: bad.log:12: the offset is not a number\n"
                     "tarvik-report: bad.log:13: the offset is not a number\n"
                     "tarvik-report: bad.log:14: the offset is not a number\n"
                     "tarvik-report: bad.log: 12 lines in all could not be read\n");
    EXPECT_EQ(section(r.out, "Numbers found          5"), head("5", "1", "2", "2", "0"));
    EXPECT_EQ(section(r.out, "By host"), "By host\n    numbers       files    searched      errors  host\n" +
                                             row({"4", "1", "-", "-"}, "h       (12 lines not read)") +
                                             row({"1", "1", "-", "-"}, "ok.log"));
    // The unread lines hold whole card numbers, so a message may give the place and the reason but
    // must not quote the line.
    EXPECT_FALSE(holds_full_number(r.out + r.err));

    // A line longer than the reading block is named once; a log that ends
    // inside a line was not written to its end.
    write_file(tmp / "cut.log", good + std::string(3 << 20, '7') + "\n" + good + "/srv/x\tVISA\t54252334");
    r = report({"cut.log"}, in_dir(tmp.path));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tarvik-report: cut.log:2: longer than a result line\n"
                     "tarvik-report: cut.log:4: no newline at its end\n");
    EXPECT_EQ(section(r.out, "Numbers found          2"), head("2", "1", "1", "1", "0"));
}

TEST(ReportRun, CommandLine)
{
    const std::string usage = "usage: tarvik-report [-o REPORT.html] [--csv FILE] [HOST=]LOG...\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, usage},
        {{"-o", "r.html"}, usage},
        {{"-x", "a.log"}, std::string(TARVIK_REPORT_BIN) + ": invalid option -- 'x'\n" + usage},
        {{"-o"}, std::string(TARVIK_REPORT_BIN) + ": option requires an argument -- 'o'\n" + usage},
        {{"--csv"}, std::string(TARVIK_REPORT_BIN) + ": option '--csv' requires an argument\n" + usage},
        {{"--bogus", "a.log"}, std::string(TARVIK_REPORT_BIN) + ": unrecognized option '--bogus'\n" + usage},
    };
    for (const auto &c : cases) {
        RunResult r = report(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    // A summary that cannot be written is a failure.
    TempDir full;
    write_file(full / "a.log", "/a\tVISA\t4000056655665556\n");
    RunOptions to_full;
    // On Linux every write to /dev/full fails with ENOSPC, so the failure needs no disk that is
    // really full.
    to_full.stdout_path = "/dev/full";
    RunResult r = report({full / "a.log"}, to_full);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tarvik-report: standard output: No space left on device\n");

    // After --, a log may begin with a hyphen.
    TempDir tmp;
    write_file(tmp / "-h.log", "/a\tVISA\t4000056655665556\n");
    r = report({"--", "-h.log"}, in_dir(tmp.path));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(section(r.out, "Numbers found          1"), head("1", "1", "1", "1", "0"));
}

TEST(ReportRun, HelpAndVersion)
{
    RunResult r = report({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tarvik-report 1.0.9\n");
    EXPECT_EQ(r.err, "");
    // --help ends the run before any log is opened: no-such.log does not exist, yet standard error
    // is empty and the status is 0.
    r = report({"--help", "no-such.log"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "usage: tarvik-report [-o REPORT.html] [--csv FILE] [HOST=]LOG...\n");
    EXPECT_NE(r.out.find("  --csv FILE      also write every host and every file with numbers as CSV\n"), std::string::npos);
    EXPECT_EQ(r.err, "");
    RunOptions to_full;
    to_full.stdout_path = "/dev/full";
    r = report({"--version"}, to_full);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tarvik-report: standard output: No space left on device\n");
}

// tarvik's standard output and standard error, given beside its log, tell
// how much was searched, how many messages it wrote and whether a stop
// signal ended it: none of their lines is a number found.
TEST(ReportRun, WhatTarvikToldOfItsRuns)
{
    TempDir tmp;
    ASSERT_EQ(mkdir((tmp / "t").c_str(), 0755), 0);
    write_file(tmp / "t/a.txt", "4000056655665556 5425233430109903\n");
    write_file(tmp / "t/b.txt", "378282246310005\n");
    // The link's target does not exist, so tarvik has something to say on standard error. The
    // ASSERT on scan.err below makes sure of it, as the error count of web1 would otherwise test
    // nothing.
    ASSERT_EQ(symlink("gone", (tmp / "t/dangling").c_str()), 0);
    RunResult scan = tarvik_in(tmp.path, {"-o", "scan.log", "-T", "t"});
    ASSERT_EQ(scan.status, 0);
    ASSERT_NE(scan.err, "");
    write_file(tmp / "scan.out", scan.out);
    write_file(tmp / "scan.err", scan.err);
    // Without -o the results come with the banner and the summary.
    RunResult plain = tarvik_in(tmp.path, {"-b", "t"});
    write_file(tmp / "plain.txt", plain.out);
    // A run stopped by a signal says so on standard error; one whose summary
    // never came did not end.
    write_file(tmp / "stopped.err", "tarvik: search stopped by SIGTERM before it finished\n");
    write_file(tmp / "killed.out", "\ntarvik 1.0.9\n\nLocal start time: Tue Dec 22 01:53:39 2026\n\n");

    // Files given under one tag are one host, whatever each of them holds. The same scan.log
    // serves three hosts, so the hosts differ only in what stands beside it: a full summary, a
    // stop message, or a banner with no summary after it.
    RunResult r = report({"--csv", tmp / "r.csv", "web1=" + tmp / "scan.log", "web1=" + tmp / "scan.out",
                          "web1=" + tmp / "scan.err", tmp / "plain.txt", "web2=" + tmp / "scan.log",
                          "web2=" + tmp / "stopped.err", "web3=" + tmp / "scan.log", "web3=" + tmp / "killed.out"});
    // An incomplete host is not a failed one: every file could be read, so the status stays 0.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Four hosts with the same three numbers in two files give 12 numbers, 3 distinct and 8 files.
    EXPECT_EQ(section(r.out, "Numbers found          12"), head("12", "3", "8", "4", "0", "2"));
    // A dash means not known, unlike 0. web2 has no summary, so its searched count is unknown, but
    // its standard error was given and the stop message is not counted as an error. web3 has
    // neither figure.
    EXPECT_EQ(section(r.out, "By host"),
              "By host\n    numbers       files    searched      errors  host\n" +
                  row({"3", "2", "2", "0"}, "plain.txt") + row({"3", "2", "2", "2"}, "web1") +
                  row({"3", "2", "-", "0"}, "web2       (incomplete: stopped by SIGTERM)") +
                  row({"3", "2", "-", "-"}, "web3       (incomplete: a run did not end)"));
    std::string csv = read_file(tmp / "r.csv");
    // The comparison ends before the rows of the second file. What is a dash in the summary is an
    // empty field here, so a reader of the CSV need not treat it as text. Rows of one file go by
    // type.
    EXPECT_EQ(csv.substr(0, csv.find("location,plain.txt,t/b.txt")),
              "record,host,path,type,number,count,files_searched,error_lines,status\n"
              "host,plain.txt,,,,3,2,0,scanned\n"
              "host,web1,,,,3,2,2,scanned\n"
              "host,web2,,,,3,,0,incomplete: stopped by SIGTERM\n"
              "host,web3,,,,3,,,incomplete: a run did not end\n"
              "location,plain.txt,t/a.txt,MASTERCARD,542523******9903,1,,,\n"
              "location,plain.txt,t/a.txt,VISA,400005******5556,1,,,\n");
}

// A real run that a stop signal ended while it searched, on one thread or
// several: its log, summary and message make its host incomplete, with
// what it found before the stop counted.
TEST(ReportRun, ARunStoppedWhileItSearchedIsIncomplete)
{
    TempDir tmp;
    const std::string big = tmp / "big";
    make_long_scan(big, 100);
    for (const char *threads : {"TARVIK_THREADS=1", "TARVIK_THREADS=4"}) {
        SCOPED_TRACE(threads);
        // The options are made anew for each round, so only one TARVIK_THREADS setting is added to
        // them.
        RunOptions opt = mid_scan(big, SIGTERM);
        opt.env.push_back(threads);
        // The log of the first round must go, or the second would add its 100 numbers to it and
        // the report would count 200.
        unlink((tmp / "scan.log").c_str());
        RunResult scan = run_tarvik({"--mask", "-o", tmp / "scan.log", big}, opt);
        // tarvik ends with status 0 even when it was stopped, so the stop shows only in its
        // message. The next line makes sure that the signal came during the search and not after
        // it.
        ASSERT_EQ(scan.status, 0);
        ASSERT_EQ(scan.err, stopped_by(SIGTERM));
        write_file(tmp / "scan.out", scan.out);
        write_file(tmp / "scan.err", scan.err);

        RunResult r = report({"--csv", tmp / "r.csv", "web=" + tmp / "scan.log", "web=" + tmp / "scan.out",
                              "web=" + tmp / "scan.err"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(section(r.out, "Numbers found          100"),
                  "Numbers found          100\nDistinct numbers       1 (masked numbers in the logs: told apart by "
                  "their first six and last four digits)\nFiles                  1\nHosts                  1\n"
                  "Hosts failed (no log)  0\nHosts incomplete       1\n");
        // The column is at least as wide as its heading, host, so the three letters of web are
        // filled up to 4 before the two spaces of the remark.
        EXPECT_EQ(section(r.out, "By host"), "By host\n    numbers       files    searched      errors  host\n" +
                                                 row({"100", "1", "1", "0"}, pad("web", 4) + "  (incomplete: stopped by SIGTERM)"));
        EXPECT_EQ(read_file(tmp / "r.csv"), "record,host,path,type,number,count,files_searched,error_lines,status\n"
                                            "host,web,,,,100,1,0,incomplete: stopped by SIGTERM\n"
                                            "location,web," + big + ",VISA,400005******5556,100,,,\n");
    }
}

// The CSV holds every host and every place, masked as the page masks.
TEST(ReportCsv, EveryLocationMasked)
{
    TempDir tmp;
    std::string many;
    for (int i = 0; i < 1010; i++)
        many += "/srv/f" + std::to_string(i) + "\tVISA\t4000056655665556\n";
    // The lines add up to 1010 + 3 + 1 + 2 + 1 = 1017 numbers in 1010 + 4 = 1014 files. Offsets 7
    // and 90 do not part the two VISA hits in one file, which become one row with count 2.
    write_file(tmp / "a.log", many + "/srv/4000056655665556.txt\tVISA\t4000056655665556\t7\n"
                              "/srv/4000056655665556.txt\tVISA\t4000056655665556\t90\n"
                              "/srv/4000056655665556.txt\tAMEX\t378282246310005\t50\n"
                              "/srv/=cmd|calc,\"x\"\tVISA\t400005******5556\n"
                              "/srv/dump\t12\n/srv/dump\t40\n" +
                              path_of(489) + "\tVISA\t4000056655665556\n");
    RunResult r = report({"--csv", tmp / "r.csv", "-o", tmp / "r.html", "h=" + tmp / "a.log", "g=" + tmp / "none"});
    EXPECT_EQ(r.status, 1);
    std::string csv = read_file(tmp / "r.csv");
    // Hosts go by name here, so g with nothing stands before h. The 489 path with VISA and 16
    // digits fills 511 bytes, so its digits may be cut: the type is kept and the number left
    // empty. A number inside a file's name is masked like any other, and a path with a comma or a
    // quote is put in quotes with its own quotes doubled.
    std::string want = "record,host,path,type,number,count,files_searched,error_lines,status\n"
                       "host,g,,,,0,,,no log: failed or unreachable\n"
                       "host,h,,,,1017,,,scanned\n"
                       "location,h," + path_of(489) + ",VISA,,1,,,\n"
                       "location,h,/srv/400005******5556.txt,AMEX,378282*****0005,1,,,\n"
                       "location,h,/srv/400005******5556.txt,VISA,400005******5556,2,,,\n"
                       "location,h,\"/srv/=cmd|calc,\"\"x\"\"\",VISA,400005******5556,1,,,\n"
                       "location,h,/srv/dump,(no type: -f),,2,,,\n"
                       "location,h,/srv/f0,VISA,400005******5556,1,,,\n";
    EXPECT_EQ(csv.substr(0, want.size()), want);
    // One heading and two hosts, five rows for the four special files, of which one has two types,
    // and one row for each of the 1010 plain files.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3 + 5 + 1010);
    struct stat st;
    ASSERT_EQ(stat((tmp / "r.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(holds_full_number(csv));

    // The summary and the page say how many files they leave out, and where
    // they all are.
    EXPECT_NE(r.out.find("\n  (20 of 1,014 shown; every file is in " + tmp / "r.csv" + ")\n"), std::string::npos);
    EXPECT_NE(read_file(tmp / "r.html").find("<p class=\"note\">The 1,000 of 1,014 files with the most numbers; 14 more "
                                             "are not shown. Every file is listed in " + tmp / "r.csv" + ".</p>"),
              std::string::npos);
    // Without --csv there is no file to point to, so both notes name the option instead. The
    // limits stay the same: 20 files in the summary and 1,000 on the page, which leaves 14 of
    // 1,014.
    r = report({"-o", tmp / "r.html", "h=" + tmp / "a.log"});
    EXPECT_NE(r.out.find("\n  (20 of 1,014 shown; --csv FILE lists every file)\n"), std::string::npos);
    EXPECT_NE(read_file(tmp / "r.html").find("14 more are not shown. <code>tarvik-report --csv FILE</code> lists every "
                                             "file.</p>"),
              std::string::npos);
}

// A tree of names: what a directory costs is its own name, not its path.
// Paths of 238 levels, each line's its own from the top, as an archive
// of deep members gives; twice the lines, twice the directories.
TEST(ReportRun, MemoryGrowsWithDirectoriesNotTheirDepth)
{
    if (sanitized())
        GTEST_SKIP() << "the sanitizers' own memory hides the report's";
    TempDir tmp;
    std::string deep;
    for (int i = 0; i < 237; i++)
        deep += "/d";
    long rss[2];
    size_t dirs[2];
    for (int run = 0; run < 2; run++) {
        // 4000 lines, then 8000. No two lines share their first directory, so none below it can be
        // shared either, and the count is the lines times 238: 952,000 and then 1,904,000.
        int lines = 4000 << run;
        std::string log;
        for (int i = 0; i < lines; i++) {
            char top[16];
            snprintf(top, sizeof top, "x{%05d", i);
            log += top + deep + "/f}\tVISA\t4000056655665556\n";
        }
        write_file(tmp / "deep.log", log);
        RunOptions opt;
        opt.measure_rss = true;
        RunResult r = report({tmp / "deep.log"}, opt);
        ASSERT_EQ(r.status, 0);
        rss[run] = r.max_rss_kb;
        dirs[run] = (size_t)lines * 238;
    }
    // Each directory more costs less than 100 bytes; a path alone is 490.
    double per_dir = (double)(rss[1] - rss[0]) * 1024 / (double)(dirs[1] - dirs[0]);
    EXPECT_GT(per_dir, 0);
    EXPECT_LT(per_dir, 100) << rss[0] << " KiB, then " << rss[1] << " KiB";
}

// Logs of tarvik --mask: their numbers are counted by what is left of them.
TEST(ReportRun, MaskedLogsCountMaskedNumbers)
{
    TempDir tmp;
    write_file(tmp / "m.log", "/a\tVISA\t400005******5556\n/b\tVISA\t400005******5556\n"
                              "/c\tMIR\t220000******0004\n/d\tUNIONPAY\t620000*********0005\n");
    // Both numbers begin with 400005 and end with 5556, so masked they are the same as each other
    // and as the two VISA lines of m.log. Read alone they are 2 distinct; read with m.log they add
    // none to its 3.
    write_file(tmp / "w.log", "/e\tVISA\t4000056655665556\n/f\tVISA\t4000051234565556\n");
    RunResult r = report({tmp / "m.log"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find("Files ")),
              "Numbers found          4\nDistinct numbers       3 (masked numbers in the logs: told apart by "
              "their first six and last four digits)\n");
    // Whole numbers beside masked ones are counted masked too: these two are one.
    r = report({tmp / "m.log", tmp / "w.log"});
    EXPECT_EQ(r.out.substr(0, r.out.find("Files ")),
              "Numbers found          6\nDistinct numbers       3 (masked numbers in the logs: told apart by "
              "their first six and last four digits)\n");
    r = report({tmp / "w.log"});
    EXPECT_EQ(r.out.substr(0, r.out.find("Files ")), "Numbers found          2\nDistinct numbers       2\n");
}

// Every place a file name lands in the page, with names made to break out.
TEST(ReportPage, HostileNamesStayText)
{
    TempDir tmp;
    // Each name tries another way out: tags, a quote that ends an attribute, closing tags of the
    // title and the SVG, a whole number in a name, control and invalid bytes, and an entity that
    // must not be read as one. \xc2\x9b is the control character U+009B, \xe2\x80\xae the
    // right-to-left override U+202E, and \xff is not valid UTF-8.
    const std::vector<std::string> names = {
        "/srv/<script>alert(1)</script>",
        "/srv/\"><img src=x onerror=alert(1)>",
        "/srv/</title></svg><style>*{}</style>",
        "/srv/4000056655665556.txt",
        "/srv/ctl\\x1b[2J\xc2\x9b\xe2\x80\xae\xff.txt",
        "/srv/&amp;'",
    };
    std::string log;
    for (const std::string &n : names)
        log += n + "\tVISA\t4000056655665556\n";
    write_file(tmp / "a.log", log);
    // The host's name comes from the command line and is put on the page as well, so it carries a
    // tag of its own.
    RunResult r = report({"-o", tmp / "r.html", "<b onclick>=" + tmp / "a.log"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string page = read_file(tmp / "r.html");

    auto count = [&](const std::string &s) {
        size_t n = 0;
        for (size_t at = page.find(s); at != std::string::npos; at = page.find(s, at + 1))
            n++;
        return n;
    };
    // The page has one script and one style element of its own, so a count of exactly 1 shows that
    // no name added another.
    EXPECT_EQ(count("<script"), 1u);
    EXPECT_EQ(count("</script"), 1u);
    EXPECT_EQ(count("<style"), 1u);
    EXPECT_EQ(count("<img"), 0u);
    EXPECT_EQ(count("<b "), 0u);
    EXPECT_EQ(count("\xc2\x9b"), 0u);
    EXPECT_EQ(count("\xe2\x80\xae"), 0u);
    EXPECT_EQ(count("\xff"), 0u);
    EXPECT_GT(count("/srv/&lt;script&gt;alert(1)&lt;/script&gt;"), 0u);
    EXPECT_GT(count("/srv/&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"), 0u);
    EXPECT_GT(count("/srv/400005******5556.txt"), 0u);
    // The \x1b was already written as text in the log and stays as it is, its backslash not
    // escaped again; the raw bytes are written out in the same form.
    EXPECT_GT(count("/srv/ctl\\x1b[2J\\xc2\\x9b\\xe2\\x80\\xae\\xff.txt"), 0u);
    EXPECT_GT(count("/srv/&amp;amp;&#39;"), 0u);
    EXPECT_GT(count("&lt;b onclick&gt;"), 0u);
    EXPECT_FALSE(holds_full_number(page));
    EXPECT_FALSE(holds_full_number(r.out));

    // Nothing is fetched, and only the page's own style and script run.
    std::smatch m;
    // The policy lets a style or script run only if it carries the nonce. 32 letters from a to p
    // are 4 bits each, 128 bits in all.
    ASSERT_TRUE(std::regex_search(page, m, std::regex("content=\"default-src 'none'; style-src 'nonce-([a-p]{32})'; "
                                                      "script-src 'nonce-([a-p]{32})'\"")));
    std::string nonce = m[1];
    EXPECT_EQ(m[2], nonce);
    EXPECT_EQ(count("<style nonce=\"" + nonce + "\">"), 1u);
    EXPECT_EQ(count("<script nonce=\"" + nonce + "\">"), 1u);
    // The names leave src=x on the page as harmless text, so the search is for src with a quote
    // after it, as an attribute of the page would be written. The counts are unsigned, so a sum of
    // 0 means that each of them is 0.
    EXPECT_EQ(count("http:") + count("https:") + count("url(") + count("@import") + count(" src=\"") + count(" href="), 0u);

    // The second run writes to the same path, and the first nonce must not be found there: one
    // that stayed the same could be known beforehand and written into a name.
    RunResult again = report({"-o", tmp / "r.html", tmp / "a.log"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(read_file(tmp / "r.html").find(nonce), std::string::npos);
}

TEST(ReportPage, Figures)
{
    TempDir tmp;
    write_file(tmp / "a.log", "/srv/db/x.sql\tVISA\t4000056655665556\n/srv/db/x.sql\tAMEX\t378282246310005\n"
                              "/srv/y.txt\tVISA\t4000056655665556\tTRACK_1\n");
    RunResult r = report({"-o", tmp / "r.html", "web1=" + tmp / "a.log", "web2=" + tmp / "none.log"});
    // The missing log of web2 makes the status 1, but the page is still written and shows the
    // failed host.
    EXPECT_EQ(r.status, 1);
    std::string page = read_file(tmp / "r.html");
    for (const char *total : {"<dd id=\"numbers\">3</dd>", "<dd id=\"distinct\">2</dd>", "<dd id=\"files\">2</dd>",
                              "<dd id=\"hosts\">2</dd>", "<dd id=\"failed\" class=\"bad\">1</dd>"})
        EXPECT_NE(page.find(total), std::string::npos) << total;
    EXPECT_NE(page.find("<tr><td class=\"p\">web2</td><td class=\"n\">0</td><td class=\"n\">0</td>"
                        "<td class=\"n\">-</td><td class=\"n\">-</td>"
                        "<td class=\"bad\">no log: failed or unreachable</td></tr>"),
              std::string::npos);
    // /srv/db has both its numbers in it. /srv has one in it, from y.txt, and three with those
    // below, so it comes second: the order goes by the numbers directly in a directory.
    EXPECT_NE(page.find("<tr><td class=\"p\">web1</td><td class=\"p\">/srv/db</td><td class=\"n\">2</td>"
                        "<td class=\"n\">2</td></tr>\n<tr><td class=\"p\">web1</td><td class=\"p\">/srv</td>"
                        "<td class=\"n\">1</td><td class=\"n\">3</td></tr>"),
              std::string::npos);
    EXPECT_NE(page.find("<title>web1:/srv: numbers 3, in it 1</title>"), std::string::npos);
    // Each file with its types, most first.
    EXPECT_NE(page.find("<td class=\"p\">/srv/db/x.sql</td><td class=\"n\">2</td><td>AMEX: 1, VISA: 1</td>"),
              std::string::npos);
}

// lstat does not follow a link, so a link left in place of the page would show as a link. A path
// that is not there gives 0, which no existing file has, as its type bits are set.
mode_t mode_of(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST(ReportPage, OnlyItsOwnerReadsIt)
{
    TempDir tmp;
    write_file(tmp / "a.log", "/a\tVISA\t4000056655665556\n");
    write_file(tmp / "victim", "keep");
    ASSERT_EQ(symlink((tmp / "victim").c_str(), (tmp / "r.html").c_str()), 0);
    RunOptions loose;
    // The shell clears the umask and then becomes the report; the last "sh" is its $0, so "$@"
    // holds exactly the command. With no umask to take bits away, mode 0600 can only come from the
    // report itself.
    loose.wrapper = {"sh", "-c", "umask 0; exec \"$@\"", "sh"};
    RunResult r = report({"-o", tmp / "r.html", tmp / "a.log"}, loose);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The link is replaced, not followed; the page is the owner's alone.
    EXPECT_EQ(read_file(tmp / "victim"), "keep");
    EXPECT_EQ(mode_of(tmp / "r.html"), S_IFREG | 0600);
    EXPECT_NE(read_file(tmp / "r.html").find("<dd id=\"numbers\">1</dd>"), std::string::npos);

    // Where it cannot be written, the run fails and leaves nothing behind.
    for (const std::string &where : {tmp / "nodir/r.html", tmp.path}) {
        r = report({"-o", where, tmp / "a.log"});
        EXPECT_EQ(r.status, 2) << where;
        // The summary goes to standard output even when the page cannot be written, so the figures
        // are not lost with it.
        EXPECT_NE(r.out.find("Numbers found"), std::string::npos);
        std::string why = where == tmp.path ? "Is a directory" : "No such file or directory";
        EXPECT_EQ(r.err, "tarvik-report: " + where + ": " + why + "\n");
    }
    RunOptions nobody;
    nobody.as_nobody = true;
    r = report({"-o", tmp / "n.html", tmp / "a.log"}, nobody);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tarvik-report: " + tmp / "n.html" + ": Permission denied\n");
    std::vector<std::string> left = readdir_order(tmp.path);
    // The count would be higher if a failed run had left a partly written page or a temporary file
    // in the directory; r.html is the page of the first run.
    EXPECT_EQ(left.size(), 5u);  // ., .., a.log, victim, r.html
}

}  // namespace
