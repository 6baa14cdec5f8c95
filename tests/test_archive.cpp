// --decompress as a user runs it, on archives and compressed files that
// tests/archive_fixtures.py writes with Python's modules, the archivers'
// own tools, openpyxl and python-docx: exact standard output, standard
// error, log and exit status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <regex>

#include "helpers.h"

namespace {

const std::string amex = "378282246310005";

// The fixtures' folder in the build tree. ctest runs each test in a
// process of its own: the first makes the fixtures, under a lock, and the
// others find them made by the same script.
struct Fixtures {
    std::string path = TARVIK_FIXTURES_DIR;
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

class Decompress : public ThreadModes {
protected:
    static std::unique_ptr<Fixtures> dir;
    static std::map<std::string, std::string> skipped;  // fixture -> why it is missing
    std::string missing;                                 // this test's fixtures that are

    static void SetUpTestSuite()
    {
        dir = std::make_unique<Fixtures>();
        skipped = make_fixtures(TARVIK_TESTS_DIR "/archive_fixtures.py", dir->path);
    }
    static void TearDownTestSuite() { dir.reset(); }

    // Whether the fixture could be made here. A test goes on without the
    // ones that could not and ends as skipped, or fails where CI=true.
    bool have(const std::string &name)
    {
        if (access((*dir / name).c_str(), F_OK) == 0)
            return true;
        auto it = skipped.find(name);
        std::string why = name + ": " + (it != skipped.end() ? it->second : read_file(*dir / "errors")) + "\n";
        const char *ci = getenv("CI");
        if (ci && strcmp(ci, "true") == 0)
            ADD_FAILURE() << why;
        missing += why;
        return false;
    }

    // A run in the fixtures' folder.
    RunResult run(const std::vector<std::string> &args) { return run_tarvik(args, in_dir(dir->path)); }
};

#define SKIP_IF_MISSING()                \
    do {                                 \
        if (!missing.empty())            \
            GTEST_SKIP() << missing;     \
    } while (0)

// The bombs are made by the fixtures' script, in a test's own folder.
#define MAKE_BOMBS(folder) MAKE_BOMBS_WITH("bombs", folder)
#define MAKE_BOMBS_WITH(maker, folder)                                                                       \
    do {                                                                                                     \
        std::string make = "/usr/bin/python3 -c 'import sys; sys.path.insert(0, \"" TARVIK_TESTS_DIR          \
                           "\"); import archive_fixtures as f; f." maker "(\"" + (folder) + "\")' 2>&1";   \
        if (system(make.c_str()) != 0) {                                                                     \
            const char *ci = getenv("CI");                                                                   \
            if (ci && strcmp(ci, "true") == 0)                                                               \
                FAIL() << "the bombs cannot be made: /usr/bin/python3 missing?";                            \
            GTEST_SKIP() << "the bombs cannot be made: /usr/bin/python3 missing?";                           \
        }                                                                                                    \
    } while (0)

std::unique_ptr<Fixtures> Decompress::dir;
std::map<std::string, std::string> Decompress::skipped;
THREAD_MODES(Decompress);

std::string card(const std::string &path) { return path + "\tVISA\t" + visa + "\t4\n"; }

// One fixture of each kind, with the lines its members give with -b.
TEST_P(Decompress, EveryFormatByContent)
{
    struct Case {
        std::string name, lines;
        long files;  // members searched
    };
    const std::vector<Case> table = {
        {"card.zip", card("card.zip{card.txt}") + "card.zip{dir/amex.txt}\tAMEX\t" + amex + "\t5\n", 2},
        {"card.jar", card("card.jar{card.txt}"), 2},
        {"card.tar", card("card.tar{card.txt}"), 1},
        {"card.tar.gz", card("card.tar.gz{home/ann/card.txt}"), 1},
        {"card.tar.bz2", card("card.tar.bz2{card.txt}"), 1},
        {"card.tar.xz", card("card.tar.xz{card.txt}"), 1},
        {"card.tar.zst", card("card.tar.zst{card.txt}"), 1},
        {"card.cpio", card("card.cpio{card.txt}"), 1},
        {"card.7z", card("card.7z{card.txt}"), 1},
        {"card.iso", card("card.iso{card.txt}"), 1},
        {"card.txt.gz", card("card.txt.gz{card.txt}"), 1},
        {"card.txt.bz2", card("card.txt.bz2{card.txt}"), 1},
        {"card.txt.xz", card("card.txt.xz{card.txt}"), 1},
        {"card.txt.zst", card("card.txt.zst{card.txt}"), 1},
        {"card.txt.lz4", card("card.txt.lz4{card.txt}"), 1},
        {"card.tgz", card("card.tgz{card.tar}"), 1},
        {"card.TGZ", card("card.TGZ{card.tar}"), 1},
        {"card.tbz", card("card.tbz{card.tar}"), 1},
        {"card.tbz2", card("card.tbz2{card.tar}"), 1},
        {"card.txz", card("card.txz{card.tar}"), 1},
        {"card.tzst", card("card.tzst{card.tar}"), 1},
        {".gz", card(".gz{.gz}"), 1},
        {"xz-named.gz", card("xz-named.gz{xz-named.gz}"), 1},
        // Compressed data under a name without the compression's suffix,
        // and compressed data that begins like an empty tar archive.
        {"gzip-no-suffix", card("gzip-no-suffix{gzip-no-suffix}"), 1},
        {"zeros-first.gz", "zeros-first.gz{zeros-first}\tVISA\t" + visa + "\t4100\n", 1},
        // The holes of a sparse member read as zeros.
        {"sparse.tar", "sparse.tar{holes.bin}\tVISA\t" + visa + "\t1048580\n", 1},
        // Plain text under an archive's name, and text that begins like a
        // tar header or an mtree listing but is none: searched as they
        // are, without a word.
        {"plain.zip", card("plain.zip"), 1},
        {"begins-like.tar.txt", "begins-like.tar.txt\tVISA\t" + visa + "\t516\n", 1},
        {"mtree-like.txt", "mtree-like.txt\tVISA\t" + visa + "\t40\n", 1},
    };
    for (const Case &c : table) {
        if (!have(c.name))
            continue;
        RunResult r = run({"--decompress", "-b", c.name});
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(mask_clock(r.out),
                  banner_text() + c.lines + summary_text(c.files, (long)sorted_lines(c.lines).size()))
            << c.name;
    }
    SKIP_IF_MISSING();
}

// A spreadsheet and a document written by the libraries that make them.
TEST_P(Decompress, OfficeDocuments)
{
    const std::vector<std::pair<std::string, std::string>> table = {
        {"cards.xlsx", "cards.xlsx{xl/worksheets/sheet1.xml}\tVISA\t" + visa + "\n" +
                           "cards.xlsx{xl/worksheets/sheet1.xml}\tAMEX\t" + amex + "\n"},
        {"refund.docx", "refund.docx{word/document.xml}\tVISA\t" + visa + "\n"},
    };
    for (const auto &[name, lines] : table) {
        if (!have(name))
            continue;
        TempDir out;
        RunResult r = run({"--decompress", "-o", out / "log", name});
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(r.err, "") << name;
        EXPECT_EQ(read_file(out / "log"), lines) << name;
        // Every member is searched; the document's own bytes are not.
        std::smatch m;
        std::string text = mask_clock(r.out);
        ASSERT_TRUE(std::regex_search(text, m, std::regex("Files searched ->\t\t([0-9]+)\n"))) << text;
        EXPECT_GT(std::stol(m[1]), 3) << name;
        EXPECT_NE(text.find("Credit card matches->\t\t" + std::to_string(sorted_lines(lines).size()) + "\n"),
                  std::string::npos);
    }
    SKIP_IF_MISSING();
}

// The chunks that the track tests see count from the member's start: a
// 'B' that ends the member's first 4095 bytes is not before the number
// that begins the second; in the tar it would share a chunk with it.
TEST_P(Decompress, ChunksCountFromTheMemberStart)
{
    if (!have("edge.tar.gz"))
        GTEST_SKIP() << missing;
    RunResult r = run({"--decompress", "-b", "-T", "edge.tar.gz"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(mask_clock(r.out), banner_text() + "edge.tar.gz{edge.txt}\tVISA\t" + visa + "\t4095\n" +
                                     "edge.tar.gz{edge.txt}\tVISA\t" + visa + "\t6002\tTRACK_1\n" +
                                     "edge.tar.gz{edge.txt}\tAMEX\t" + amex + "\t8182\n" + summary_text(1, 3, 1));
}

// Three containers deep are opened; the fourth is searched as it is (this
// one stores its member, so the number is in its raw bytes).
TEST_P(Decompress, NestingStopsAtTheThirdContainer)
{
    if (!have("deep.zip"))
        GTEST_SKIP() << missing;
    RunResult r = run({"--decompress", "-b", "deep.zip"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(mask_clock(r.out), banner_text() + card("deep.zip{l2.tar}{l3.zip}{card.txt}") +
                                     "deep.zip{l2.tar}{l3.zip}{l4.zip}\tVISA\t" + visa + "\t42\n" +
                                     summary_text(2, 2));
}

// Damaged containers: one message each, naming the container, the member
// and libarchive's reason, and what could be read is searched; a file of
// which nothing could be read is searched as it is.
TEST_P(Decompress, DamagedContainers)
{
    struct Case {
        std::string name, lines, err;
        long files = -1;  // when not one for each line
    };
    const std::vector<Case> table = {
        {"enc.zip", card("enc.zip{card.txt}"),
         "tarvik: Error reading archive member enc.zip{secret.txt}; Passphrase required for this entry\n"},
        {"method.zip", "method.zip{b.txt}\tAMEX\t" + amex + "\t5\n",
         "tarvik: Error reading archive member method.zip{a.txt}; Unsupported ZIP compression method (6: imploded)\n"},
        // A bad checksum: the bytes are searched, and the doubt about them
        // told, but for zip, whose checksums are not computed.
        {"crc.7z", card("crc.7z{a.txt}"),
         "tarvik: Error reading archive member crc.7z{a.txt}; 7-Zip bad CRC: 0x40fd4dcc should be 0xe0cfe2f2\n"},
        {"crc.zip", card("crc.zip{a.txt}") + "crc.zip{b.txt}\tAMEX\t" + amex + "\t5\n", ""},
        {"cd.zip", card("cd.zip{a.txt}") + "cd.zip{b.txt}\tAMEX\t" + amex + "\t5\n",
         "tarvik: Error reading archive cd.zip; Invalid central directory signature; its members are read without "
         "the central directory\n"},
        {"damaged.tar", card("damaged.tar{a.txt}") + "damaged.tar{b.txt}\tAMEX\t" + amex + "\t5\n",
         "tarvik: Error reading archive damaged.tar; Damaged tar archive\n"},
        // Cut short inside another container, before anything was
        // searched: the members after it are, and the file is not searched
        // as it is.
        {"nested-cut.zip", card("nested-cut.zip{b.txt}"),
         "tarvik: Error reading archive nested-cut.zip{cut.tar}; Truncated tar archive\n"},
        // Text that libarchive takes for a zip: told, and searched as it is.
        {"begins-like.zip.txt", "begins-like.zip.txt\tVISA\t" + visa + "\t9\n",
         "tarvik: Error reading archive begins-like.zip.txt; no reason given; searched as a plain file\n"},
        // Text whose first bytes libarchive reads as a cpio member of no
        // bytes, and nothing after.
        {"cpio-header.txt", "cpio-header.txt\tVISA\t" + visa + "\t115\n",
         "tarvik: Error reading archive cpio-header.txt; no reason given; searched as a plain file\n"},
        // Compressed text that begins like an archive: the text is searched.
        {"begins-like-zip.txt.gz", "begins-like-zip.txt.gz{begins-like-zip.txt}\tVISA\t" + visa + "\t9\n",
         "tarvik: Error reading archive begins-like-zip.txt.gz{begins-like-zip.txt}; no reason given; searched as "
         "a plain file\n"},
        {"begins-like-cpio.txt.xz", "begins-like-cpio.txt.xz{begins-like-cpio.txt}\tVISA\t" + visa + "\t11\n",
         "tarvik: Error reading archive begins-like-cpio.txt.xz{begins-like-cpio.txt}; no reason given; searched "
         "as a plain file\n"},
        // Nothing but an encrypted member: the file's own bytes are searched,
        // and said so.
        {"enc-only.zip", "",
         "tarvik: Error reading archive member enc-only.zip{secret.txt}; Passphrase required for this entry\n"
         "tarvik: Error reading archive enc-only.zip; no member could be read; searched as a plain file\n",
         1},
    };
    for (const Case &c : table) {
        if (!have(c.name))
            continue;
        RunResult r = run({"--decompress", "-b", c.name});
        long n = (long)sorted_lines(c.lines).size();
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(mask_clock(r.out), banner_text() + c.lines + summary_text(c.files < 0 ? n : c.files, n)) << c.name;
    }
    SKIP_IF_MISSING();
}

// A truncated gzip file: the numbers of what could be decompressed, the
// first ones of the whole text, then the message.
TEST_P(Decompress, TruncatedCompressedFile)
{
    if (!have("trunc.txt.gz"))
        GTEST_SKIP() << missing;
    TempDir out;
    RunResult r = run({"--decompress", "-b", "-o", out / "log", "trunc.txt.gz"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "tarvik: Error reading archive member trunc.txt.gz{trunc.txt}; truncated gzip input\n");
    std::string got = read_file(out / "log");
    ASSERT_GT(got.size(), 1000u);
    EXPECT_EQ(got.substr(0, card("trunc.txt.gz{trunc.txt}").size()), card("trunc.txt.gz{trunc.txt}"));

    // The whole text, as it was before it was compressed and cut.
    std::string whole = out / "trunc.txt";
    ASSERT_EQ(system(("/usr/bin/python3 -c 'import sys; sys.path.insert(0, \"" TARVIK_TESTS_DIR
                      "\"); import archive_fixtures as f; open(\"" + whole +
                      "\", \"wb\").write(f.CARD + f.text_mb(1, 7))'")
                         .c_str()),
              0);
    RunResult w = run_tarvik({"-b", "-o", out / "whole", whole});
    std::string want = read_file(out / "whole");
    for (size_t at; (at = want.find(whole)) != std::string::npos;)
        want.replace(at, whole.size(), "trunc.txt.gz{trunc.txt}");
    EXPECT_EQ(want.compare(0, got.size(), got), 0);
}

// Members are files: -l and -c count per member, -n leaves members out by
// their names, -e gives the container's times, and names are escaped,
// braces too, so that only the braces around a name are braces.
TEST_P(Decompress, MembersAreFiles)
{
    if (!have("names.zip") || !have("big.zip"))
        GTEST_SKIP() << missing;
    // A copy with the fixtures' times: other tests read the fixture.
    TempDir out;
    write_file(out / "names.zip", read_file(*dir / "names.zip"));
    struct timespec times_of[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (out / "names.zip").c_str(), times_of, 0), 0);
    RunResult r = run_tarvik({"--decompress", "-l", "2", "-c", "-o", "log", "-n", ".dll", "-e", "names.zip"},
                             in_dir(out.path));
    EXPECT_EQ(r.err, "");
    const std::string times = "\t1700000000\t1700000000\t";
    struct stat st;
    ASSERT_EQ(stat((out / "names.zip").c_str(), &st), 0);
    const std::string when = times + std::to_string((long long)st.st_ctime) + "\n";
    EXPECT_EQ(read_file(out / "log"), "names.zip{we\\x7dird\\x7b\\x1b[31m\\tname\\n.txt}\tVISA\t" + visa + when +
                                          "names.zip{\\x7bbraces\\x7d.txt}\tVISA\t" + visa + when);
    EXPECT_EQ(mask_clock(r.out), banner_text() + "names.zip{we\\x7dird\\x7b\\x1b[31m\\tname\\n.txt}: 1 hits\n" +
                                     "names.zip{\\x7bbraces\\x7d.txt}: 1 hits\n" + summary_text(2, 2));

    RunResult l = run({"--decompress", "-l", "2", "-c", "-o", out / "big", "big.zip"});
    EXPECT_EQ(l.err, "");
    EXPECT_EQ(mask_clock(l.out), banner_text() + "big.zip{big.txt}: 2 hits\nbig.zip{again.txt}: 2 hits\n" +
                                     summary_text(2, 4));
}

// Members large enough to be decoded beside the scan give exactly the
// lines of the same text searched as a file, with every option that looks
// at the bytes around a number.
TEST_P(Decompress, LargeMembersAsTheirText)
{
    if (!have("big.txt") || !have("big.zip") || !have("big.tar.gz"))
        GTEST_SKIP() << missing;
    TempDir out;
    RunResult plain = run({"-b", "-T", "-o", out / "plain", "big.txt"});
    std::string text = read_file(out / "plain");
    ASSERT_GT(text.size(), 100000u);
    for (const char *name : {"big.zip", "big.tar.gz"}) {
        std::string log = out / name;
        RunResult r = run({"--decompress", "-b", "-T", "-o", log, name});
        EXPECT_EQ(r.err, "") << name;
        std::string want;
        for (const char *member : {"big.zip{big.txt}", "big.zip{again.txt}"}) {
            if (std::string(name) == "big.tar.gz" && std::string(member) == "big.zip{again.txt}")
                break;
            std::string as = std::string(member).replace(0, 7, name);
            std::string t = text;
            for (size_t at = 0; (at = t.find("big.txt\t", at)) != std::string::npos; at += as.size())
                t.replace(at, 7, as);
            want += t;
        }
        EXPECT_TRUE(read_file(log) == want) << name << ": the lines differ";
    }
}

// The status line names the member being scanned.
TEST_P(Decompress, StatusLineShowsTheMember)
{
    if (!have("big.tar.gz"))
        GTEST_SKIP() << missing;
    TempDir out;
    RunResult r = run({"--decompress", "-s", "-o", out / "log", "big.tar.gz"});
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(" File: big.tar.gz{big.txt} - Processed: 0MB]\r"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" File: big.tar.gz{big.txt} - Processed: 3MB]\r"), std::string::npos) << r.out;
}

// A tree: every file as it is or member by member, each with its count.
TEST_P(Decompress, Tree)
{
    for (const char *name : {"card.zip", "card.txt.gz", "plain.zip"})
        if (!have(name))
            GTEST_SKIP() << missing;
    TempDir tree;
    for (const char *name : {"card.zip", "card.txt.gz", "plain.zip"})
        write_file(tree / name, read_file(*dir / name));
    RunResult t = run_tarvik({"--decompress", "-c", "-o", "log", "."}, in_dir(tree.path));
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(sorted_lines(between(t.out, summary_text(4, 4))),
              sorted_lines("./card.txt.gz{card.txt}: 1 hits\n./card.zip{card.txt}: 1 hits\n"
                           "./card.zip{dir/amex.txt}: 1 hits\n./plain.zip: 1 hits\n"));
}

// Without the option nothing is opened: the zip's deflated bytes hold no
// number, the stored one its own.
TEST_P(Decompress, OffWithoutTheOption)
{
    if (!have("card.zip") || !have("stored.zip"))
        GTEST_SKIP() << missing;
    RunResult r = run({"-b", "card.zip"});
    EXPECT_EQ(mask_clock(r.out), banner_text() + summary_text(1, 0));
    RunResult s = run({"-b", "stored.zip"});
    EXPECT_EQ(mask_clock(s.out), banner_text() + "stored.zip\tVISA\t" + visa + "\t42\n" + summary_text(1, 1));
}

// Bombs end at the expansion limit, soon, in little memory and with one
// message each, and the run goes on: a zip of zips of zips whose 256
// members hold 64 MiB of zeros each, and a gzip stream of 4 GiB of zeros
// (more than a thousandfold).
TEST_P(Decompress, BombsEndAtTheLimit)
{
    TempDir out;
    MAKE_BOMBS(out.path);
#if defined(__SANITIZE_ADDRESS__)
    const long rss_limit = 512 << 10;  // the sanitizer's shadow memory
#else
    const long rss_limit = 64 << 10;
#endif
    struct Case {
        std::string name, member;
        long long limit;
        long files;  // the nested bomb's first zeros.bin is searched whole
    };
    struct stat st;
    ASSERT_EQ(stat((out / "zeros.gz").c_str(), &st), 0);
    const std::vector<Case> table = {
        {"nested.zip", "nested.zip{0.zip}{1.zip}{zeros.bin}", 100LL << 20, 2},
        {"zeros.gz", "zeros.gz{zeros}", 100LL * st.st_size, 1},
    };
    std::string cuts;
    for (const Case &c : table) {
        RunResult r = run_tarvik({"--decompress", "-o", out / "log", c.name}, in_dir(out.path));
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(mask_clock_and_seconds(r.out), banner_text() + summary_text(c.files, 0)) << c.name;
        EXPECT_EQ(read_file(out / "log"), "") << c.name;
        std::regex want("tarvik: Cut archive member " + std::regex_replace(c.member, std::regex("[{}.]"), "\\$&") +
                        " after [0-9]+ bytes; " + std::regex_replace(c.name, std::regex("[.]"), "\\.") +
                        " has expanded to " + std::to_string(c.limit) +
                        " bytes, its limit; the rest of it is not searched\n");
        EXPECT_TRUE(std::regex_match(r.err, want)) << c.name << ": " << r.err;
        EXPECT_LT(r.max_rss_kb, rss_limit) << c.name;
        // The same message when the file is found in the folder ".".
        std::string in_tree = r.err;
        for (size_t at = 0; (at = in_tree.find(c.name, at)) != std::string::npos; at += c.name.size() + 2)
            in_tree.replace(at, c.name.size(), "./" + c.name);
        cuts += in_tree;
    }
    // The run goes on after them.
    write_file(out / "card.txt", "pay " + visa + " now\n");
    unlink((out / "log").c_str());
    RunResult t = run_tarvik({"--decompress", "-b", "."}, in_dir(out.path));
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(sorted_lines(t.err), sorted_lines(cuts));
    EXPECT_EQ(mask_clock_and_seconds(t.out), banner_text() + card("./card.txt") + summary_text(4, 1));
}

// A file that expands to exactly its limit is searched to its end, or
// passed over to it after -l; one byte more is cut, and the number that
// the byte ends is not found.
TEST_P(Decompress, LimitReachedExactlyAndByOneByte)
{
    TempDir out;
    MAKE_BOMBS_WITH("at_the_limit", out.path);
    const std::string last = "\tVISA\t" + visa + "\t" + std::to_string((100 << 20) - (long)visa.size()) + "\n";
    auto cut = [](const std::string &name, const std::string &member) {
        return "tarvik: Cut archive member " + name + "{" + member + "} after 104857600 bytes; " + name +
               " has expanded to 104857600 bytes, its limit; the rest of it is not searched\n";
    };
    const struct {
        std::vector<std::string> options;
        std::string name, lines, err;
    } cases[] = {
        {{}, "exact.txt.gz", card("exact.txt.gz{exact.txt}") + "exact.txt.gz{exact.txt}" + last, ""},
        {{}, "over.txt.gz", card("over.txt.gz{over.txt}"), cut("over.txt.gz", "over.txt")},
        {{"-l", "1"}, "exact.tar.gz", card("exact.tar.gz{exact.txt}"), ""},
        {{"-l", "1"}, "over.tar.gz", card("over.tar.gz{over.txt}"), cut("over.tar.gz", "over.txt")},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"--decompress", "-b"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(c.name);
        RunResult r = run_tarvik(args, in_dir(out.path));
        long n = (long)sorted_lines(c.lines).size();
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(mask_clock_and_seconds(r.out), banner_text() + c.lines + summary_text(1, n)) << c.name;
    }
}

// A bomb that is not searched but passed over, after -l or left out by
// -n, still counts against the limit: it ends as soon, and the rest of the
// archive is left.
TEST_P(Decompress, BombPassedOverEndsAtTheLimit)
{
    TempDir out;
    MAKE_BOMBS_WITH("passed_over_bomb", out.path);
    struct stat st;
    ASSERT_EQ(stat((out / "skip.tar.gz").c_str(), &st), 0);
    // Before the member's bytes, its header counts twice: as what the
    // gzip stream decodes, and as 512 bytes and the name of a header.
    const long long header = 512 + 512 + strlen("big.txt");
    const std::string cut = "tarvik: Cut archive member skip.tar.gz{big.txt} after " +
                            std::to_string(100 * st.st_size - header) + " bytes; skip.tar.gz has expanded to " +
                            std::to_string(100 * st.st_size) + " bytes, its limit; the rest of it is not searched\n";
    const std::string found = "skip.tar.gz{big.txt}\tVISA\t" + visa + "\t4\n";
    struct Case {
        std::vector<std::string> options;
        std::string name, lines, err;
        long files;
    };
    const std::vector<Case> table = {
        {{}, "skip.tar.gz", found, cut, 1},
        {{"-l", "1"}, "skip.tar.gz", found, cut, 1},
        {{"-n", ".txt"}, "skip.tar.gz", "", cut, 0},
    };
    for (const Case &c : table) {
        std::vector<std::string> args = {"--decompress", "-b"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(c.name);
        RunResult r = run_tarvik(args, in_dir(out.path));
        std::string shown = c.name + (c.options.empty() ? "" : " " + c.options[0]);
        EXPECT_EQ(r.status, 0) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
        EXPECT_EQ(mask_clock_and_seconds(r.out), banner_text() + c.lines + summary_text(c.files, c.lines.empty() ? 0 : 1))
            << shown;
    }
}

// A stop while a member is scanned ends the run the usual way: the
// summary, status 0, nothing told of the member's limit.
TEST_P(Decompress, StopInsideAMember)
{
    TempDir out;
    MAKE_BOMBS(out.path);
    // The limit comes after a tenth of the file: the signal, after its
    // first read.
    RunOptions opt = mid_scan(out / "zeros.gz", SIGTERM);
    opt.read_past = 0;
    RunResult r = run_tarvik({"--decompress", "-o", out / "log", out / "zeros.gz"}, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, stopped_by(SIGTERM));
    // With threads the member is counted only if the writer wrote its
    // begin before the stop.
    std::string out_text = mask_clock_and_seconds(r.out);
    if (GetParam() == 1 || out_text != banner_text() + summary_text(0, 0)) {
        EXPECT_EQ(out_text, banner_text() + summary_text(1, 0));
    }
}

}  // namespace
