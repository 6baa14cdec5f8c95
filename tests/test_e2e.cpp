// The built binary on single files, as a user runs it: standard output,
// standard error, the log file and the exit status, exactly.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "detect/kernels.h"
#include "helpers.h"

namespace {

const std::string samples = TARVIK_SAMPLES;

// Tests compare the whole text, so a changed option, tab or line break in the program's help has
// to be made here too. The usage line holds TARVIK_BIN, so it matches only runs of the binary
// under that path.
std::string help_text()
{
    return "tarvik 1.0.9\n"
           "Usage: " TARVIK_BIN " <options> <start path>\n"
           "  where <options> are:\n"
           "    -b\t\t   Add the byte offset into the file of the number\n"
           "    -e\t\t   Include the Modify Access and Create times in terms \n\t\t   of seconds since the epoch\n"
           "    -f\t\t   Only print the filename w/ potential PAN data\n"
           "    -j\t\t   Include the Modify Access and Create times in terms \n\t\t   of normal date/time\n"
           "    -o <filename>  Output the data to the file <filename> vs. standard out\n"
           "    -t <1 or 2>\t   Check if the pattern follows either a Track 1 \n\t\t   or 2 format\n"
           "    -T\t\t   Check for both Track 1 and Track 2 patterns\n"
           "    -c\t\t   Show a count of hits per file (only when using -o)\n"
           "    -s\t\t   Show live status information (only when using -o)\n"
           "    -l N\t   Limits the number of results from a single file before going\n\t\t   on to the next file.\n"
           "    -n <list>      File extensions to exclude (i.e .dll,.exe)\n"
           "    -h\t\t   Usage information\n\n"
           "See tarvik(1) for more information.\n\n";
}

// Adds nothing to ThreadModes; it gives these tests a suite name of their own, and THREAD_MODES
// supplies the parameters that TEST_P needs. The expected text takes no account of the parameter,
// so output must be the same in each mode.
struct SingleFile : ThreadModes {};
THREAD_MODES(SingleFile);

TEST_P(SingleFile, ResultsOnStandardOutput)
{
    std::string f = samples + "/plain.txt";
    RunResult r = run_tarvik({"-b", f});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The last column is there because of -b. The offsets rise from 26 to 186, so the hits must
    // also come out in file order.
    EXPECT_EQ(mask_clock(r.out), banner_text() +
                                     f + "\tVISA\t4000056655665556\t26\n" +
                                     f + "\tMASTERCARD\t5425233430109903\t68\n" +
                                     f + "\tAMEX\t378282246310005\t111\n" +
                                     f + "\tDISCOVER\t6011000990139424\t138\n" +
                                     f + "\tDINERS_CLUB_CARTE_BLANCHE\t30569309025904\t163\n" +
                                     f + "\tJCB\t3529123456789011\t186\n" + summary_text(1, 6));
}

TEST_P(SingleFile, ResultsAppendedToTheLog)
{
    TempDir dir;
    std::string log = dir / "out.log";
    // The earlier line proves that the run appends: a log opened with truncation would lose it and
    // fail the comparison below.
    write_file(log, "earlier\n");
    // Sets the mode outright, whatever the umask made of it, because both the warning and the last
    // check name 0644.
    chmod(log.c_str(), 0644);
    std::string f = samples + "/track.txt";
    RunResult r = run_tarvik({"-T", "-o", log, "-c", "-s", f});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "open_logfile: Warning: log file " + log +
                         " has mode 0644; users other than its owner can read or change it\n");
    // -s draws its line on standard output; it ends with a carriage return.
    std::string out = mask_clock(r.out);
    // How often the status line is redrawn is not fixed, so only the text after the last carriage
    // return is compared.
    size_t cr = out.rfind('\r');
    // Must stop the test here: npos + 1 wraps to 0, and substr would then quietly hand over the
    // whole output.
    ASSERT_NE(cr, std::string::npos);
    EXPECT_EQ(out.substr(cr + 1), summary_text(1, 2, 2));
    // Without -b there is no offset column; the fourth column here is the track format that
    // matched.
    EXPECT_EQ(read_file(log), "earlier\n" + f + "\tVISA\t4917484589897107\tTRACK_1\n" + f +
                                  "\tMASTERCARD\t5204740009900014\tTRACK_2\n");
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    // The mask drops the file type bits. An existing log keeps its mode: the run warns about 0644
    // but does not tighten it.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_P(SingleFile, NewLogIsPrivate)
{
    TempDir dir;
    std::string log = dir / "new.log";
    RunResult r = run_tarvik({"-o", log, samples + "/utf16le.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(mask_clock(r.out), banner_text() + summary_text(1, 1));
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    // The mode has to be asked for when the log is created: a plain 0666 under the common umask
    // 022 would give 0644.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_P(SingleFile, HelpAndRefusals)
{
    RunResult none = run_tarvik({});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, help_text());
    EXPECT_EQ(none.err, "");

    // The help lists -h, yet the option parser refuses it, so its complaint goes to standard error
    // and the usage text still follows with status 0. --help below is a real option and leaves
    // standard error empty.
    RunResult h = run_tarvik({"-h"});
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out, help_text());
    EXPECT_EQ(h.err, TARVIK_BIN ": invalid option -- 'h'\n");

    RunResult help = run_tarvik({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, help_text());
    EXPECT_EQ(help.err, "");

    RunResult unknown = run_tarvik({"--color", "x"});
    EXPECT_EQ(unknown.status, 0);
    EXPECT_EQ(unknown.out, help_text());
    EXPECT_EQ(unknown.err, TARVIK_BIN ": unrecognized option '--color'\n");

    RunResult missing = run_tarvik({"-o"});
    EXPECT_EQ(missing.status, 0);
    EXPECT_EQ(missing.err, TARVIK_BIN ": option requires an argument -- 'o'\n");

    TempDir dir;
    // Each of these gets the help text with no message. The x is a start path that need not exist,
    // since the options are refused before it matters. The -o entry has a log but no start path.
    const std::vector<std::vector<std::string>> refused = {
        {"-l", "0", "x"}, {"-l", "-5", "x"}, {"-l", "abc", "x"}, {"-t", "3", "x"}, {"-t", "0", "x"},
        {"-o", dir / "log", "-b"}, {"--issuers=newest", "x"}, {"--issuers=", "x"},
    };
    for (const auto &args : refused) {
        RunResult r = run_tarvik(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, help_text());
        EXPECT_EQ(r.err, "");
    }
    EXPECT_NE(access((dir / "log").c_str(), F_OK), 0) << "no log without a start path";
}

// The reading and the table of rules: what each finds in one file, in the
// log, with the summary's count.
TEST_P(SingleFile, AsWrittenAndCurrentIssuers)
{
    TempDir dir;
    std::string f = dir / "cards.txt", log = dir / "log";
    // The default reading runs on through hyphens and the line break: 3749963602 and the 20260 out
    // of 2026-05 make the 15 digits 374996360220260. Its last digit is at byte 48, and 48 - 14
    // gives the expected offset 34. With --as-written the spaced Visa number is found instead, at
    // its first digit, byte 5.
    write_file(f, "Card 4000 0566 5566 5556, fax 374-996-3602\n2026-05-16 09:12\n"
                  "UnionPay 6212 3456 7890 1234 569, JCB 3530111333300000\n");
    // The two options are independent. 3530111333300000 needs only the current issuers, while the
    // spaced UnionPay number needs both options, so the last run finds more than the second and
    // third together, and it drops the AMEX of the default reading.
    const struct {
        std::vector<std::string> options;
        std::string lines;
    } runs[] = {
        {{}, f + "\tAMEX\t374996360220260\t34\n"},
        {{"--as-written"}, f + "\tVISA\t4000056655665556\t5\n"},
        {{"--issuers=current"}, f + "\tAMEX\t374996360220260\t34\n" + f + "\tJCB\t3530111333300000\t98\n"},
        {{"--as-written", "--issuers=current"},
         f + "\tVISA\t4000056655665556\t5\n" + f + "\tUNIONPAY\t6212345678901234569\t69\n" + f +
             "\tJCB\t3530111333300000\t98\n"},
    };
    for (const auto &run : runs) {
        std::vector<std::string> args = run.options;
        for (const char *a : {"-b", "-o"})
            args.push_back(a);
        args.push_back(log);
        args.push_back(f);
        // Runs append to the log, so without this each run would also see the lines of the one
        // before.
        unlink(log.c_str());
        // The options of the first run are empty, but -b has been added by now, so args[0] exists.
        SCOPED_TRACE(args[0]);
        RunResult r = run_tarvik(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(log), run.lines);
        EXPECT_EQ(mask_clock(r.out), banner_text() + summary_text(1, std::count(run.lines.begin(), run.lines.end(), '\n')));
    }
}

TEST_P(SingleFile, VersionAlone)
{
    TempDir dir;
    // The second list shows that --version wins over the options before it and over a start path
    // that does not exist.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--version"}, {"-b", "-o", dir / "log", "--version", "/nonexistent"}}) {
        RunResult r = run_tarvik(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "tarvik 1.0.9\n");
        EXPECT_EQ(r.err, "");
    }
    EXPECT_NE(access((dir / "log").c_str(), F_OK), 0) << "no log for --version";

    RunResult bad = run_tarvik({"--version=2"});
    EXPECT_EQ(bad.status, 0);
    EXPECT_EQ(bad.out, help_text());
    EXPECT_EQ(bad.err, TARVIK_BIN ": option '--version' doesn't allow an argument\n");

    // Printing that fails is not reported as done.
    RunOptions to_full;
    // On Linux each write to /dev/full fails with ENOSPC, which is errno 28.
    to_full.stdout_path = "/dev/full";
    const struct {
        std::vector<std::string> args;
        const char *err;
    } unwritten[] = {
        {{"--version"}, "main: Unable to write to standard output; errno=28\n"},
        {{"--help"}, "usage: Unable to write to standard output; errno=28\n"},
        {{}, "usage: Unable to write to standard output; errno=28\n"},
    };
    for (const auto &c : unwritten) {
        RunResult r = run_tarvik(c.args, to_full);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, c.err);
    }

    // After the start path it is one of the arguments that are ignored.
    std::string f = samples + "/split.txt";
    // GNU getopt by default moves options ahead of other arguments, which would make this print
    // the version; the expected scan shows that parsing stops at the start path.
    RunResult late = run_tarvik({"-f", f, "--version"});
    EXPECT_EQ(late.status, 0);
    EXPECT_EQ(mask_clock(late.out), banner_text() + f + "\n" + summary_text(1, 1));
}

TEST_P(SingleFile, MissingStartPathFailsAfterTheBanner)
{
    TempDir dir;
    std::string log = dir / "out.log";
    std::string gone = dir / "gone";
    RunResult r = run_tarvik({"-o", log, gone});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(mask_clock(r.out), banner_text());
    EXPECT_EQ(r.err, "get_file_stat: File " + gone + " not found, can't get stat info\nFile " + gone +
                         " not found, can't stat\n");
    // The log is opened before the start path is looked up, so it exists even though the run
    // failed.
    EXPECT_EQ(access(log.c_str(), F_OK), 0);

    RunResult nolog = run_tarvik({"-o", dir / "no/such/dir/log", samples + "/plain.txt"});
    EXPECT_EQ(nolog.status, 255);
    // Not even the banner appears, so the log must be opened before anything is printed.
    EXPECT_EQ(nolog.out, "");
    EXPECT_EQ(nolog.err, "Unable to open logfile " + dir / "no/such/dir/log" + " for writing; errno=2\n");
}

TEST_P(SingleFile, UnknownModeForEmptyFilesPipesAndDevices)
{
    TempDir dir;
    std::string empty = dir / "empty", fifo = dir / "fifo";
    write_file(empty, "");
    chmod(empty.c_str(), 0644);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    struct Case {
        std::string path, mode;
    };
    // The modes are st_mode in hexadecimal, type and permissions together: 0x81a4 is octal 100644,
    // a regular file; 0x11a4 is 010644, a pipe; 0x21b6 is 020666, a character device. mkfifo
    // applies the umask, so the second value needs one that leaves 0644 whole, such as 022.
    // Opening the pipe to read would block, as it has no writer.
    const Case cases[] = {{empty, "81a4"}, {fifo, "11a4"}, {"/dev/null", "21b6"}};
    for (const Case &c : cases) {
        RunResult r = run_tarvik({c.path}, RunOptions{});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "main: Unknown mode returned-> " + c.mode + "\n");
        EXPECT_EQ(mask_clock(r.out), banner_text() + summary_text(0, 0));
    }
}

TEST_P(SingleFile, UnreadableFile)
{
    TempDir dir;
    std::string f = dir / "secret";
    write_file(f, "4000056655665556\n");
    chmod(f.c_str(), 0600);
    // Root passes permission checks, so for root the file stays 0600 and as_nobody has to bring
    // about the refusal. For another user mode 0 shuts out even the owner.
    if (geteuid() != 0)
        chmod(f.c_str(), 0);
    RunOptions opt;
    opt.as_nobody = true;
    RunResult r = run_tarvik({f}, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "tarvik: Unable to open file " + f + " for reading; Permission Denied\n");
    // A file that cannot be opened is not counted as searched, and the run still ends with status
    // 0.
    EXPECT_EQ(mask_clock(r.out), banner_text() + summary_text(0, 0));
}

TEST_P(SingleFile, OwnLogIsLeftOut)
{
    TempDir dir;
    std::string log = dir / "out.log";
    // The log holds a valid number, so searching it by mistake would show up as a hit.
    write_file(log, "4000056655665556\n");
    chmod(log.c_str(), 0600);
    RunOptions in_dir;
    in_dir.cwd = dir.path;
    // The same file as the log, spelt otherwise.
    RunResult byname = run_tarvik({"-o", "out.log", log}, in_dir);
    EXPECT_EQ(byname.status, 0);
    EXPECT_EQ(byname.err, "main: We seem to be hitting our log file, so we'll leave this out of the search -> " +
                              log + "\n");
    EXPECT_EQ(mask_clock(byname.out), banner_text() + summary_text(0, 0));
    // By identity: spelt differently, the same file all the same.
    RunResult byid = run_tarvik({"-o", "./out.log", "out.log"}, in_dir);
    EXPECT_EQ(byid.err,
              "main: We seem to be hitting our log file, so we'll leave this out of the search -> out.log\n");
    // Neither run may have added a line.
    EXPECT_EQ(read_file(log), "4000056655665556\n");
    // A rotated log, whose name holds the log's, is searched.
    write_file(dir / "out.log.1", "4000056655665556\n");
    RunResult rotated = run_tarvik({"-o", "out.log", "out.log.1"}, in_dir);
    EXPECT_EQ(rotated.status, 0);
    EXPECT_EQ(rotated.err, "");
    EXPECT_EQ(mask_clock(rotated.out), banner_text() + summary_text(1, 1));
    // The hit in the rotated file is appended to the log, after the line already there.
    EXPECT_EQ(read_file(log), "4000056655665556\nout.log.1\tVISA\t4000056655665556\n");
}

TEST_P(SingleFile, ExtensionListDoesNotApply)
{
    // The list would exclude .txt, but a file given as the start path is searched all the same.
    RunResult r = run_tarvik({"-n", ".txt", "-f", samples + "/split.txt"});
    EXPECT_EQ(mask_clock(r.out), banner_text() + samples + "/split.txt\n" + summary_text(1, 1));
}

TEST_P(SingleFile, NamesWithControlBytesAreEscaped)
{
    TempDir dir;
    // Printed raw, the line feed and tab would split the record and let the file name pass for a
    // result of its own. The escape byte stands last because a C++ \x escape takes in all hex
    // digits that follow it.
    std::string f = dir / "a\nVISA\t1\x1b";
    // No line break follows the number, so it must also be recognised when the file ends right
    // after its last digit.
    write_file(f, "4000056655665556");
    RunResult r = run_tarvik({f});
    EXPECT_EQ(mask_clock(r.out), banner_text() + dir.path + "/a\\nVISA\\t1\\x1b\tVISA\t4000056655665556\n" +
                                     summary_text(1, 1));
}

}  // namespace

namespace {

// TARVIK_KERNEL forces a kernel; the results are the same with each, and a
// kernel that is not there, or that the processor cannot run, ends the run
// before anything is printed.
TEST(Kernel, ChosenByTheEnvironment)
{
    std::string f = samples + "/track.txt";
    RunOptions opt;
    // The baseline is the run in which the test asks for no kernel; if it failed, the comparisons
    // below would mean nothing.
    RunResult plain = run_tarvik({"-b", "-T", f});
    ASSERT_EQ(plain.status, 0);
    for (int k = 0; k < scan_kernel_count; k++) {
        SCOPED_TRACE(scan_kernels[k].name);
        opt.env = {std::string("TARVIK_KERNEL=") + scan_kernels[k].name};
        RunResult r = run_tarvik({"-b", "-T", f}, opt);
        // Both outcomes are tested, but which kernels take which branch depends on the processor
        // the test runs on.
        if (cpuinfo_has(scan_kernels[k].features)) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(mask_clock(r.out), mask_clock(plain.out));
        } else {
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.out, "");
        }
    }
    TempDir dir;
    opt.env = {"TARVIK_KERNEL=avx512"};
    RunResult r = run_tarvik({"-o", dir / "log", f}, opt);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    // The kernel names are spelt out here, while the loop above reads them from scan_kernels.
    EXPECT_EQ(r.err, "tarvik: TARVIK_KERNEL=avx512 names no kernel; there are avx2, sse2, portable\n");
    // The name is refused before the log is opened, so -o leaves no file behind.
    EXPECT_FALSE(access((dir / "log").c_str(), F_OK) == 0);
}

}  // namespace
