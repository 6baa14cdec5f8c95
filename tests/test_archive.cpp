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
        // A Debian package: an ar archive of two compressed tars.
        {"card.deb", card("card.deb{data.tar.xz}{./usr/share/doc/card.txt}"), 3},
        // An ar archive as binutils writes it: its members have no type.
        {"card.a", card("card.a{card.txt}"), 1},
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

// As written, a number that ends a member of whole blocks is judged at
// the member's end.
TEST_P(Decompress, AsWrittenAtTheMemberEnd)
{
    if (!have("blocks.txt.gz"))
        GTEST_SKIP() << missing;
    RunResult r = run({"--decompress", "--as-written", "-b", "blocks.txt.gz"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(mask_clock(r.out), banner_text() + "blocks.txt.gz{blocks.txt}\tVISA\t" + visa + "\t" +
                                     std::to_string(2 * 32 * 4095 - visa.size()) + "\n" + summary_text(1, 1));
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

std::string amex_line(const std::string &path) { return path + "\tAMEX\t" + amex + "\t5\n"; }

// Damaged and hostile containers: one message each, naming the container,
// the member and the reason, and every byte that can be read is searched;
// a file of which nothing could be read is searched as it is, and said so.
TEST_P(Decompress, DamagedContainers)
{
    struct Case {
        std::string name, lines, err;
        long files = -1;                        // when not one for each line
        std::vector<std::string> options = {};  // before -b
    };
    const std::vector<Case> table = {
        {"enc.zip", card("enc.zip{card.txt}"),
         "tarvik: Error reading archive member enc.zip{secret.txt}; Passphrase required for this entry\n"},
        {"method.zip", amex_line("method.zip{b.txt}"),
         "tarvik: Error reading archive member method.zip{a.txt}; Unsupported ZIP compression method (6: imploded)\n"},
        // A bad checksum: the bytes are searched, and the doubt about them
        // told, but for zip, whose checksums are not computed.
        {"crc.7z", card("crc.7z{a.txt}"),
         "tarvik: Error reading archive member crc.7z{a.txt}; 7-Zip bad CRC: 0x40fd4dcc should be 0xe0cfe2f2\n"},
        {"crc.zip", card("crc.zip{a.txt}") + amex_line("crc.zip{b.txt}"), ""},
        {"cd.zip", card("cd.zip{a.txt}") + amex_line("cd.zip{b.txt}"),
         "tarvik: Error reading archive cd.zip; Invalid central directory signature; its members are read without "
         "the central directory\n"},
        {"no-directory.zip", card("no-directory.zip{a.txt}") + amex_line("no-directory.zip{b.txt}"),
         "tarvik: Error reading archive no-directory.zip; the central directory is missing; its members are read "
         "without the central directory\n"},
        {"damaged.tar", card("damaged.tar{a.txt}") + amex_line("damaged.tar{b.txt}"),
         "tarvik: Error reading archive damaged.tar; Damaged tar archive\n"},
        // Cut short inside another container before anything was read: its
        // bytes are searched as the zip's member, and said so; the members
        // after it are searched.
        {"nested-cut.zip", card("nested-cut.zip{b.txt}"),
         "tarvik: Error reading archive nested-cut.zip{cut.tar}; Truncated tar archive; searched as a plain file\n", 2},
        // A tar whose first member is empty and whose second header is
        // damaged gives nothing: its own bytes are searched, and said so;
        // inside a zip, the tar's bytes as a member of the zip.
        {"dam.tar", "dam.tar\tVISA\t" + visa + "\t1028\n",
         "tarvik: Error reading archive dam.tar; Damaged tar archive; searched as a plain file\n"},
        {"outer.zip", "outer.zip{dam.tar}\tVISA\t" + visa + "\t1028\n",
         "tarvik: Error reading archive outer.zip{dam.tar}; Damaged tar archive; searched as a plain file\n"},
        // Text that libarchive takes for a zip: told, and searched as it is.
        {"begins-like.zip.txt", "begins-like.zip.txt\tVISA\t" + visa + "\t9\n",
         "tarvik: Error reading archive begins-like.zip.txt; no reason given; searched as a plain file\n"},
        // Text whose first bytes libarchive reads as a cpio member of no
        // bytes, and nothing after.
        {"cpio-header.txt", "cpio-header.txt\tVISA\t" + visa + "\t115\n",
         "tarvik: Error reading archive cpio-header.txt; no reason given; searched as a plain file\n"},
        // Compressed text that begins like an archive, or like another
        // compression: the text is searched.
        {"begins-like-zip.txt.gz", "begins-like-zip.txt.gz{begins-like-zip.txt}\tVISA\t" + visa + "\t9\n",
         "tarvik: Error reading archive begins-like-zip.txt.gz{begins-like-zip.txt}; no reason given; searched as "
         "a plain file\n"},
        {"begins-like-cpio.txt.xz", "begins-like-cpio.txt.xz{begins-like-cpio.txt}\tVISA\t" + visa + "\t11\n",
         "tarvik: Error reading archive begins-like-cpio.txt.xz{begins-like-cpio.txt}; no reason given; searched "
         "as a plain file\n"},
        {"m.txt.gz", "m.txt.gz{m.txt}\tVISA\t" + visa + "\t11\n",
         "tarvik: Error reading archive m.txt.gz{m.txt}; xz decompression failed: damaged data; searched as a plain "
         "file\n"},
        // Nothing but an encrypted member, or no member at all: the file's
        // own bytes are searched, and said so.
        {"enc-only.zip", "",
         "tarvik: Error reading archive member enc-only.zip{secret.txt}; Passphrase required for this entry\n"
         "tarvik: Error reading archive enc-only.zip; no member could be read; searched as a plain file\n",
         1},
        {"empty.zip", "", "tarvik: Error reading archive empty.zip; no member could be read; searched as a plain file\n",
         1},
        {"trailer.cpio", "",
         "tarvik: Error reading archive trailer.cpio; no member could be read; searched as a plain file\n", 1},
        {"cut.iso", "", "tarvik: Error reading archive cut.iso; no ISO 9660 volume could be read; searched as a plain "
                        "file\n", 1},
        // A member that cannot be decoded costs that member only: a
        // deflated one that is damaged, an LZMA one of no bytes; in a tar
        // as well.
        {"corrupt.zip", card("corrupt.zip{a.txt}") + amex_line("corrupt.zip{b.txt}"),
         "tarvik: Error reading archive member corrupt.zip{c.txt}; ZIP decompression failed (-3)\n"},
        {"e.zip", card("e.zip{a.txt}") + amex_line("e.zip{b.txt}"), ""},
        {"members.tar",
         card("members.tar{e.zip}{a.txt}") + amex_line("members.tar{e.zip}{b.txt}") +
             card("members.tar{corrupt.zip}{a.txt}") + amex_line("members.tar{corrupt.zip}{b.txt}"),
         "tarvik: Error reading archive member members.tar{corrupt.zip}{c.txt}; ZIP decompression failed (-3)\n"},
        // A reason that ends its own line.
        {"wrong-size.zip", card("wrong-size.zip{a.txt}"),
         "tarvik: Error reading archive member wrong-size.zip{a.txt}; ZIP uncompressed data is wrong size (read 25, "
         "expected 26)\n"},
        // bzip2 and LZMA members whose sizes follow them, in a zip inside
        // a compressed file or inside an archive, larger than its first
        // bytes that are kept (fill.bin): read with its central directory.
        // Only a zip on disk whose directory is damaged loses them.
        {"dd.zip.gz", card("dd.zip.gz{a.txt}") + card("dd.zip.gz{l.txt}") + amex_line("dd.zip.gz{b.txt}"), ""},
        {"dd.tar", card("dd.tar{dd.zip}{a.txt}") + card("dd.tar{dd.zip}{l.txt}") + amex_line("dd.tar{dd.zip}{b.txt}"),
         "", 4},
        {"dd-cd.zip", amex_line("dd-cd.zip{b.txt}"),
         "tarvik: Error reading archive dd-cd.zip; Damaged Zip archive; its members are read without the central "
         "directory\n"
         "tarvik: Error reading archive member dd-cd.zip{a.txt}; Truncated bzip2 file body\n"
         "tarvik: Error reading archive member dd-cd.zip{l.txt}; Truncated lzma data\n"},
        // A format told by its first bytes before a zip told by its end.
        {"bin.cpio", card("bin.cpio{a.txt}") + amex_line("bin.cpio{x.zip}{inner.txt}"), ""},
        // 7-Zip archives compressed, or inside another, read from memory.
        {"c.7z.gz", card("c.7z.gz{card.txt}"), ""},
        {"c.7z.xz", card("c.7z.xz{card.txt}"), ""},
        {"c7z.tar", card("c7z.tar{c.7z}{card.txt}"), ""},
        // Compressed nothing is an empty member: no message, nothing counted.
        {"empty.log.gz", "", "", 0},
        {"empty.tar", card("empty.tar{card.txt}"), ""},
        // -n leaves out a compressed file's one member, whatever it holds.
        {"pk.txt.xz", "", "", 0, {"-n", ".txt"}},
        // Links are passed over also where the zip is read from memory.
        {"l.zip.gz", card("l.zip.gz{card.txt}"), ""},
        // A member searched whole, however far its first bytes were read to
        // find it is no archive.
        {"exe.tar", "exe.tar{prog.exe}\tVISA\t" + visa + "\t307206\n", ""},
        // A message held for a tail still ends its line when it is let go.
        {"held.zip", amex_line("held.zip{inner.txt}"),
         "tarvik: Error reading archive held.zip; the central directory is missing; its members are read without "
         "the central directory\n"
         "tarvik: Error reading archive member held.zip{l2.tar}; ZIP decompression failed (-3)\n"
         "tarvik: Error reading archive member held.zip{\\x15}; Passphrase required for this entry\n"
         "tarvik: Error reading archive held.zip; Passphrase required for this entry\n"},
        // Member names as stored: a backslash stays one, braces are escaped.
        {"bs.zip", card("bs.zip{back\\\\slash.txt}"), ""},
        {"braces.tar", card("braces.tar{br\\x7d\\x7bace}"), ""},
    };
    for (const Case &c : table) {
        if (!have(c.name))
            continue;
        std::vector<std::string> args = {"--decompress"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-b", c.name});
        RunResult r = run(args);
        long n = (long)sorted_lines(c.lines).size();
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(mask_clock(r.out), banner_text() + c.lines + summary_text(c.files < 0 ? n : c.files, n)) << c.name;
    }
    SKIP_IF_MISSING();
}

// Compressed files cut short: all that each compressor's library decodes
// of them is searched (decoded/NAME, written by the fixtures' script),
// then the cut told; inside a tar and a zip too.
TEST_P(Decompress, TruncatedStreams)
{
    struct Case {
        std::string name, member, codec, after;  // after: the lines of what follows the cut member
    };
    const std::vector<Case> table = {
        {"cut.txt.gz", "cut.txt.gz{cut.txt}", "gzip", ""},
        {"trunc.txt.gz", "trunc.txt.gz{trunc.txt}", "gzip", ""},
        {"cut.txt.xz", "cut.txt.xz{cut.txt}", "xz", ""},
        {"cut.txt.bz2", "cut.txt.bz2{cut.txt}", "bzip2", ""},
        {"cut.txt.zst", "cut.txt.zst{cut.txt}", "zstd", ""},
        {"cut.txt.lz4", "cut.txt.lz4{cut.txt}", "lz4", ""},
        {"cut.tar.gz", "cut.tar.gz{lines.txt}", "gzip", ""},
        {"cut.zip", "cut.zip{cut.txt.gz}{cut.txt}", "gzip", "cut.zip{after.txt}\tVISA\t" + visa + "\t4\n"},
    };
    TempDir out;
    for (const Case &c : table) {
        if (!have(c.name))
            continue;
        unlink((out / "log").c_str());
        RunResult r = run({"--decompress", "-b", "-T", "-o", out / "log", c.name});
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.err, "tarvik: Error reading archive member " + c.member + "; truncated " + c.codec + " input\n")
            << c.name;
        // What was decoded, searched as a file.
        unlink((out / "whole").c_str());
        run({"-b", "-T", "-o", out / "whole", "decoded/" + c.name});
        std::string want = replace_path(read_file(out / "whole"), "decoded/" + c.name, c.member) + c.after;
        ASSERT_GT(want.size(), 1000u) << c.name;
        EXPECT_TRUE(read_file(out / "log") == want) << c.name << ": the lines differ";
    }
    SKIP_IF_MISSING();
}

// Standard error without what a sanitizer says of an allocation it
// refused, in its stead for the data limit of a decoder (decoder.h).
std::string without_refusals(const std::string &err)
{
    static const std::regex refused("==[0-9]+==WARNING: [A-Za-z]+Sanitizer failed to allocate 0x[0-9a-f]+ bytes\n");
    return std::regex_replace(err, refused, "");
}

// Headers that claim what would take gigabytes (an xz dictionary of
// 4 GiB; 5 million 7-Zip entries; a cpio name of 512 MiB; an ISO volume
// and root directory of 3 GiB, 320 MiB of which follow): refused with one
// message, within the decoder's memory, and the file searched as it is;
// alone, and many at once.
TEST_P(Decompress, HostileHeadersStayWithinTheDecoderLimit)
{
    const long bound_kb = (256 + 16) << 10;  // the decoder's data, and a little more
    struct Case {
        std::string name, lines, err;
    };
    const std::vector<Case> table = {
        {"dictionary.xz", "",
         "tarvik: Error reading archive dictionary.xz; xz data needs 4097 MiB of memory, more than 128 MiB; searched "
         "as a plain file\n"},
        {"entries.7z", "", "tarvik: Error reading archive entries.7z; Couldn't allocate memory; searched as a plain file\n"},
        {"name.cpio.bz2", "",
         "tarvik: Error reading archive name.cpio.bz2{name.cpio}; Unable to allocate copy buffer; searched as a plain "
         "file\n"},
        {"root.iso.bz2", "root.iso.bz2{root.iso}\tVISA\t" + visa + "\t49156\n",
         "tarvik: Error reading archive root.iso.bz2{root.iso}; Failed to read full block when scanning ISO9660 "
         "directory list; searched as a plain file\n"},
    };
    TempDir tree;
    std::string errs;
    for (const Case &c : table) {
        if (!have(c.name))
            continue;
        RunOptions opt = in_dir(dir->path);
        opt.measure_rss = true;
        RunResult r = run_tarvik({"--decompress", "-b", c.name}, opt);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(without_refusals(r.err), c.err) << c.name;
        EXPECT_EQ(mask_clock_and_seconds(r.out),
                  banner_text() + c.lines + summary_text(1, (long)sorted_lines(c.lines).size()))
            << c.name;
        if (!sanitized()) {
            EXPECT_LT(r.max_rss_kb, bound_kb) << c.name;
        }
        for (const std::string copy : {"a", "b"}) {
            mkdir((tree / copy).c_str(), 0755);
            write_file(tree / (copy + "/" + c.name), read_file(*dir / c.name));
            errs += replace_path(c.err, "tarvik: Error reading archive " + c.name,
                                 "tarvik: Error reading archive ./" + copy + "/" + c.name);
        }
    }
    // All of them at once: each within its decoder's limit.
    RunOptions opt = in_dir(tree.path);
    opt.measure_rss = true;
    RunResult t = run_tarvik({"--decompress", "-b", "."}, opt);
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(sorted_lines(without_refusals(t.err)), sorted_lines(errs));
    if (!sanitized()) {
        EXPECT_LT(t.max_rss_kb, bound_kb);
    }
    SKIP_IF_MISSING();
}

// Headers count against the limit: a compressed tar of nothing but empty
// members' headers, and a 7-Zip archive of 300,000 folders whose header
// is compressed, end at it instead of taking as long as their headers.
TEST_P(Decompress, HeadersCountAgainstTheLimit)
{
    TempDir out;
    MAKE_BOMBS_WITH("headers_tar_gz", out.path);
    if (have("folders.7z"))
        write_file(out / "folders.7z", read_file(*dir / "folders.7z"));
    for (const char *name : {"headers.tar.gz", "folders.7z"}) {
        struct stat st;
        if (stat((out / name).c_str(), &st) != 0)
            continue;
        RunResult r = run_tarvik({"--decompress", name}, in_dir(out.path));
        long long limit = 100 * (st.st_size > (1 << 20) ? (long long)st.st_size : 1LL << 20);
        std::string quoted = std::regex_replace(name, std::regex("[.]"), "\\.");
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_TRUE(std::regex_match(r.err, std::regex("tarvik: Cut archive " + quoted + " after [0-9]+ members; " +
                                                       quoted + " has expanded to " + std::to_string(limit) +
                                                       " bytes, its limit; the rest of it is not searched\n")))
            << name << ": " << r.err;
        EXPECT_EQ(mask_clock_and_seconds(r.out), banner_text() + summary_text(0, 0)) << name;
    }
    SKIP_IF_MISSING();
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

// A file that expands to exactly its limit is searched to its end; one
// byte more is cut, and the number that the byte ends is not found. In a
// tar, the member's header counts too, also while the member is passed
// over after -l.
TEST_P(Decompress, LimitReachedExactlyAndByOneByte)
{
    TempDir out;
    MAKE_BOMBS_WITH("at_the_limit", out.path);
    const std::string last = "\tVISA\t" + visa + "\t" + std::to_string((100 << 20) - (long)visa.size()) + "\n";
    auto cut = [](const std::string &name, const std::string &member, long long header) {
        return "tarvik: Cut archive member " + name + "{" + member + "} after " +
               std::to_string(104857600 - header) + " bytes; " + name +
               " has expanded to 104857600 bytes, its limit; the rest of it is not searched\n";
    };
    // The gzip stream's 512 bytes of the header, and 512 bytes and the name.
    const long long header = 512 + 512 + strlen("over.txt");
    const struct {
        std::vector<std::string> options;
        std::string name, lines, err;
    } cases[] = {
        {{}, "exact.txt.gz", card("exact.txt.gz{exact.txt}") + "exact.txt.gz{exact.txt}" + last, ""},
        {{}, "over.txt.gz", card("over.txt.gz{over.txt}"), cut("over.txt.gz", "over.txt", 0)},
        {{"-l", "1"}, "over.tar.gz", card("over.tar.gz{over.txt}"), cut("over.tar.gz", "over.txt", header)},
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

// A stop ends the run at once, the decoder killed: inside a member that
// takes long (8 GiB of a hole), and inside one call of libarchive's that
// takes long (looking for a cpio header through 16 GiB of a hole). No
// message of the decoder's end, but that of the stop; the summary, status 0.
TEST_P(Decompress, StopEndsTheDecoderAtOnce)
{
    TempDir out;
    MAKE_BOMBS_WITH("long_tar", out.path);
    MAKE_BOMBS_WITH("long_cpio", out.path);
    for (const char *name : {"long.tar", "long.cpio"}) {
        for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) {
            std::string shown = std::string(name) + " " + strsignal(sig);
            RunOptions opt = mid_scan(out / name, sig);
            opt.read_past = 64 << 20;
            opt.by_decoder = true;
            RunResult r = run_tarvik({"--decompress", "-o", out / "log", out / name}, opt);
            EXPECT_EQ(r.status, 0) << shown;
            EXPECT_EQ(r.err, stopped_by(sig)) << shown;
            EXPECT_LT(r.after_signal, 1.0) << shown;
            // The member counts once the writer wrote its beginning.
            std::string text = mask_clock_and_seconds(r.out);
            if (text != banner_text() + summary_text(0, 0)) {
                EXPECT_EQ(text, banner_text() + summary_text(1, 0)) << shown;
            }
            // The decoder dies with the thread that started it.
            for (int i = 0; i < 100 && !decoders_of(out / name).empty(); i++)
                usleep(10000);
            EXPECT_TRUE(decoders_of(out / name).empty()) << shown;
        }
    }
}

// A decoder that dies costs its file only: one message, and the run goes
// on; what was searched of the file stands.
TEST_P(Decompress, DecoderDeathCostsTheFileOnly)
{
    TempDir out;
    MAKE_BOMBS_WITH("long_tar", out.path);
    write_card(out / "card.txt");
    RunOptions opt = in_dir(out.path);
    opt.once_open = out / "long.tar";
    opt.read_past = 64 << 20;
    opt.by_decoder = true;
    opt.action = [&] {
        for (pid_t pid : decoders_of(out / "long.tar"))
            kill(pid, SIGKILL);
    };
    unlink((out / "log").c_str());
    RunResult r = run_tarvik({"--decompress", "-o", out / "log", "long.tar", "."}, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "tarvik: Error reading archive long.tar; its decoder was ended by signal 9\n");
    EXPECT_EQ(mask_clock_and_seconds(r.out), banner_text() + summary_text(1, 0));

    // In a tree, the other files are searched.
    unlink((out / "log").c_str());
    RunResult t = run_tarvik({"--decompress", "-o", out / "log", "."}, opt);
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(t.err, "tarvik: Error reading archive ./long.tar; its decoder was ended by signal 9\n");
    EXPECT_EQ(read_file(out / "log"), visa_line("./card.txt") + "\n");
}

}  // namespace
