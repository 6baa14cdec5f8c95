// The option table and the rules applied after parsing.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "detect/card_rules.h"
#include "discovery/extension.h"
#include "helpers.h"
#include "run/cli.h"
#include "base/run_state.h"

namespace {

// Parses a command line; returns parse_args' result.
int parse(std::vector<std::string> args)
{
    // Without the reset, fields set by an earlier parse in the same test would still stand and the
    // expected zeros would fail.
    reset_state();
    // Static, so that fields pointing into the arguments can still be read after the return, up to
    // the next parse.
    static std::vector<std::string> keep;
    keep = args;
    // With the program name at index 0, the result is an index into argv: {"-b", "path", "-e"}
    // gives 2, the place of "path".
    keep.insert(keep.begin(), "tarvik");
    static std::vector<char *> argv;
    argv.clear();
    // By reference: pointers into a loop copy would dangle. From here on keep must not change.
    for (auto &a : keep)
        argv.push_back(&a[0]);
    // The closing null that main's argv has too; argc is taken from keep and leaves it out.
    argv.push_back(nullptr);
    return parse_args((int)keep.size(), argv.data());
}

TEST(Cli, RefusalsLeadToTheHelp)
{
    // Some rows fail for want of a start path: in {"-b", "-o", "log"} the word "log" is used up as
    // the value of -o. Likewise a bare --issuers takes "f" as its value.
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"-h", "f"},
        {"-l", "0", "f"},
        {"-l", "-5", "f"},
        {"-l", "abc", "f"},
        {"-t", "3", "f"},
        {"-t", "0", "f"},
        {"-t"},
        {"-b", "-o", "log"},
        {"-x", "f"},
        {"--issuers=newest", "f"},
        {"--issuers", "f"},
        {"--issuers=", "f"},
        {"--issuers=CURRENT", "f"},
        {"--as-written=1", "f"},
        {"--documents=1", "f"},
    };
    for (const auto &args : refused) {
        // An empty row has no args[0] to show.
        SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
        EXPECT_EQ(parse(args), 0);
    }
}

TEST(Cli, OptionsSetTheirFields)
{
    // 11 is the index of "path"; "extra" after it changes nothing. "7x" counts as 7 and "01" as 1.
    ASSERT_EQ(parse({"-b", "-e", "-f", "-j", "-l", "7x", "-t", "01", "-o", "log", "path", "extra"}), 11);
    // A reference, so the later parses in this test show through it.
    const run_state_t &rs = run_state;
    EXPECT_EQ(rs.print_byte_offset + rs.print_epoch_time + rs.print_filename_only + rs.print_julian_time, 4);
    EXPECT_EQ(rs.limit_file_results, 7);
    EXPECT_EQ(rs.tracksrch, 1);
    EXPECT_EQ(rs.tracktype1, 1);
    EXPECT_EQ(rs.tracktype2, 0);
    EXPECT_STREQ(rs.logfilename, "log");

    // Repeated -t options add up, while a later -l or -o replaces the earlier one.
    ASSERT_EQ(parse({"-t", "1", "-t", "2", "f"}), 5);
    EXPECT_EQ(rs.tracktype1 + rs.tracktype2, 2);
    ASSERT_EQ(parse({"-T", "f"}), 2);
    EXPECT_EQ(rs.tracksrch + rs.tracktype1 + rs.tracktype2, 3);
    ASSERT_EQ(parse({"-l", "3", "-l", "9", "-o", "a", "-o", "b", "f"}), 9);
    EXPECT_EQ(rs.limit_file_results, 9);
    EXPECT_STREQ(rs.logfilename, "b");
}

// The reading and the table of rules: the last --issuers= counts.
TEST(Cli, ReadingAndIssuers)
{
    struct Case {
        std::vector<std::string> args;
        int as_written, issuers;
    };
    // A value may follow "=" or stand as the next argument, and long names may be shortened, as in
    // --iss=current.
    const Case cases[] = {
        {{"f"}, 0, ISSUERS_CLASSIC},
        {{"--as-written", "f"}, 1, ISSUERS_CLASSIC},
        {{"--issuers=current", "f"}, 0, ISSUERS_CURRENT},
        {{"--issuers", "current", "f"}, 0, ISSUERS_CURRENT},
        {{"--issuers=current", "--issuers=classic", "f"}, 0, ISSUERS_CLASSIC},
        {{"--as", "--iss=current", "-b", "f"}, 1, ISSUERS_CURRENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        // The start path ends each row, so its index equals the row's size: {"--issuers",
        // "current", "f"} gives 3.
        ASSERT_EQ(parse(c.args), (int)c.args.size());
        EXPECT_EQ(run_state.as_written, c.as_written);
        EXPECT_EQ(run_state.issuers, c.issuers);
    }
}

// --documents opens containers too; --decompress alone opens no document.
TEST(Cli, DocumentsImplyDecompress)
{
    struct Case {
        std::vector<std::string> args;
        int decompress, documents;
    };
    const Case cases[] = {
        {{"f"}, 0, 0},
        {{"--decompress", "f"}, 1, 0},
        {{"--documents", "f"}, 1, 1},
        {{"--doc", "--decompress", "f"}, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        ASSERT_EQ(parse(c.args), (int)c.args.size());
        EXPECT_EQ(run_state.decompress, c.decompress);
        EXPECT_EQ(run_state.documents, c.documents);
    }
}

TEST(Cli, ExtensionListIsLoweredInPlace)
{
    // Lowering in place writes to the argument itself, which works because parse passes writable
    // strings and not literals.
    ASSERT_EQ(parse({"-n", ".PDF,.Exe", "f"}), 3);
    EXPECT_STREQ(run_state.exclude_extensions, ".pdf,.exe");
}

TEST(Cli, StatusAndCountsNeedALog)
{
    struct Case {
        std::vector<std::string> args;
        int newstatus, hit_count;
    };
    // Without -o both requests are dropped. With a log, -s wins over -c even when it comes last.
    const Case cases[] = {
        {{"-c", "-s", "f"}, 0, 0},
        {{"-c", "f"}, 0, 0},
        {{"-c", "-o", "log", "f"}, 0, 1},
        {{"-s", "-o", "log", "f"}, 1, 0},
        {{"-c", "-o", "log", "-s", "f"}, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        ASSERT_NE(parse(c.args), 0);
        EXPECT_EQ(run_state.newstatus, c.newstatus);
        EXPECT_EQ(run_state.print_file_hit_count, c.hit_count);
    }
}

TEST(Cli, OptionsEndAtTheFirstOperand)
{
    ASSERT_EQ(parse({"-b", "path", "-e"}), 2);
    EXPECT_EQ(run_state.print_epoch_time, 0);
    // "--" is consumed, so "-e" at index 3 becomes the start path and is not read as an option.
    ASSERT_EQ(parse({"-b", "--", "-e"}), 3);
    EXPECT_EQ(run_state.print_epoch_time, 0);
}

// Taken in order among the options: the first that decides wins, and after
// the start path nothing is parsed.
TEST(Cli, LongOptions)
{
    struct Case {
        std::vector<std::string> args;
        int result;
    };
    // In {"--version", "-x"} the version is decided before the bad option is reached; in {"-l",
    // "0", "--version"} the refused limit comes first.
    const Case cases[] = {
        {{"--version"}, ARGS_VERSION},
        {{"-b", "-o", "log", "--version", "f"}, ARGS_VERSION},
        {{"--vers"}, ARGS_VERSION},
        {{"--version", "-x"}, ARGS_VERSION},
        {{"--help"}, ARGS_HELP},
        {{"--help", "--version"}, ARGS_HELP},
        {{"-l", "0", "--version"}, ARGS_HELP},
        {{"--version=1"}, ARGS_HELP},
        {{"--versions"}, ARGS_HELP},
        {{"f", "--version"}, 1},
        {{"--", "--version"}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        EXPECT_EQ(parse(c.args), c.result);
    }
}

struct ExtCase {
    const char *list;  // nullptr: no -n
    const char *path;
    int excluded;
};

TEST(Extension, ExclusionRules)
{
    // Only the part from the last dot of the file name counts, so ".tar.gz" never matches. Entries
    // are not trimmed: in ".dll, .exe" the second one begins with a space and misses "a.exe".
    static const ExtCase cases[] = {
        {nullptr, "a.pdf", 0},
        {"", "a.pdf", 0},
        {".pdf", "report.pdf", 1},
        {".pdf", "report.PDF", 1},
        {".pdf", "report.pdfx", 0},
        {".gz", "archive.tar.gz", 1},
        {".tar.gz", "archive.tar.gz", 0},
        {".old", "/data/backup.old/README", 0},
        {".", "name.", 1},
        {"exe", "a.exe", 0},
        {".dll, .exe", "a.exe", 0},
        {".dll, .exe", "a.dll", 1},
        {",,.exe,,", "a.exe", 1},
        {".profile", "/home/u/.profile", 1},
        {".exe", "noext", 0},
    };
    for (const ExtCase &c : cases) {
        SCOPED_TRACE(std::string(c.list ? c.list : "(none)") + " " + c.path);
        reset_state();
        // A writable copy that outlives the check; a null list leaves the field as reset_state set
        // it, unlike an empty one.
        std::string list = c.list ? c.list : "";
        if (c.list)
            run_state.exclude_extensions = &list[0];
        std::string path = c.path;
        // The result is 1 for an excluded path and 0 for one that is kept.
        EXPECT_EQ(is_allowed_file_type(path.c_str()), c.excluded);
        // Matching ignores case, yet the caller's path must keep its own, as in "report.PDF".
        EXPECT_EQ(path, c.path);
    }
    // A dot in a directory name is no extension, and the result is then an empty string, not null.
    EXPECT_STREQ(get_filename_ext("/a.b/c"), "");
    EXPECT_STREQ(get_filename_ext("x.tar.gz"), ".gz");
}

}  // namespace
