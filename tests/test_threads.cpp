// Any number of threads writes exactly what one thread writes: standard
// output, standard error, the log and the exit status, for a table of
// option sets over a tree of odd entries, over small single files, and
// over large single files cut into one-block segments
// (TARVIK_SEGMENT_BLOCKS=1), so that segment boundaries fall between every
// two blocks: one of them holds a number at every place on a boundary.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "helpers.h"

namespace {

const long long BLOCK = 32 * 4095;

void make_dir(const std::string &path, mode_t mode = 0755)
{
    ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
    chmod(path.c_str(), mode);
}

// Deterministic bytes, so that a failure can be seen again.
struct Random {
    uint64_t s;
    uint64_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    int below(int n) { return (int)(next() % (uint64_t)n); }
};

const char *const cards[] = {"4000056655665556", "5425233430109903", "378282246310005", "6011000990139424",
                             "30569309025904", "3529123456789011", "4917484589897107", "5204740009900014"};

// Runs of 1 to 40 digits between separators and breaking bytes, track
// data among them, and numbers planted across every block boundary at a
// phase that changes from one boundary to the next.
std::string digit_dense(long long size, uint64_t seed)
{
    static const std::string between[] = {" ", "\n", "-", "\r\n", std::string(1, '\0'), "x", ".",
                                          "=26", "^AB", "B", "--", "\n\n\n"};
    Random r{seed};
    std::string s;
    s.reserve((size_t)size + 64);
    while ((long long)s.size() < size) {
        int n = 1 + r.below(40);
        for (int i = 0; i < n; i++)
            s += (char)('0' + r.below(10));
        s += between[r.below(12)];
        if (r.below(50) == 0)
            s += std::string("%B") + cards[r.below(8)] + "^CARD/HOLDER^2612";
        if (r.below(50) == 0)
            s += std::string(";") + cards[r.below(8)] + "=2612101";
    }
    s.resize((size_t)size);
    for (long long b = BLOCK, k = 0; b + 40 < size; b += BLOCK, k++) {
        std::string planted = std::string(" ") + cards[k % 8];
        if (k % 3 == 1)
            planted.insert(8, "-");  // a separator at or near the boundary
        if (k % 5 == 2)
            planted = "B" + planted.substr(1) + "^X";
        long long at = b - (k * 7) % 20;
        s.replace((size_t)at, planted.size(), planted);
    }
    return s;
}

// Prose lines with numbers in every form now and then.
std::string mixed_text(long long size, uint64_t seed)
{
    static const char *const words[] = {"the ", "order ", "id=", "42 ", "2026-12-22 ", "total: ", "ok\n",
                                        "card ", "ref 1234567890123 ", "\r\n"};
    Random r{seed};
    std::string s;
    while ((long long)s.size() < size) {
        s += words[r.below(10)];
        if (r.below(200) == 0) {
            std::string c = cards[r.below(8)];
            switch (r.below(4)) {
            case 0: s += c; break;
            case 1: s += c.substr(0, 4) + "-" + c.substr(4, 4) + "-" + c.substr(8); break;
            case 2: s += c.substr(0, 7) + "\r\n" + c.substr(7); break;
            default:
                for (char d : c)
                    s += std::string(1, d) + std::string(1, '\0');
            }
            s += " ";
        }
    }
    s.resize((size_t)size);
    return s;
}

// One number across each block boundary, at each place that changes what
// the segment after it must take from the one before: its first digit on
// the boundary or any number of digits before it; with digits before it in
// its run, so that the run carried over is empty, short, or full and its
// 17th digit ends the head of the next segment; and a separator on either
// side of the boundary.
std::string seams()
{
    std::vector<std::pair<std::string, size_t>> on_boundary;  // a run, and its byte that begins a block
    // Every place of run from first to last on the boundary.
    auto across = [&](const std::string &run, size_t first, size_t last) {
        for (size_t at = first; at <= last; at++)
            on_boundary.push_back({run, at});
    };
    const std::string visa16 = cards[0], amex15 = cards[2];
    for (const char *lead : {"", "7", "12"})
        across(lead + visa16, 0, strlen(lead) + visa16.size());
    across("5" + amex15 + "4", 0, amex15.size() + 2);
    across("1234567890123456" + visa16, 14, 18);  // a full window carried
    for (const std::string &sep : {std::string("-"), std::string("\n"), std::string("\r\n"), std::string(1, '\0')})
        for (size_t at : {1, 8, 15})
            across(visa16.substr(0, at) + sep + visa16.substr(at), at - 1, at + sep.size() + 1);
    std::string s((on_boundary.size() + 1) * (size_t)BLOCK, 'x');
    for (size_t i = 0; i < on_boundary.size(); i++)
        s.replace((i + 1) * (size_t)BLOCK - on_boundary[i].second, on_boundary[i].first.size(), on_boundary[i].first);
    return s;
}

// Text with numbers as people write them planted at every block
// boundary, grouped with each separator, in UTF-8 and UTF-16, their last
// digit from 9 bytes before the boundary to 20 after it, a phase that
// changes from one boundary to the next.
std::string written_text(long long size, uint64_t seed)
{
    static const char *const separators[] = {" ", ".", "-", "\xa0", "\xc2\xa0"};
    std::string s = mixed_text(size, seed);
    for (long long b = BLOCK, k = 0; b + 80 < size; b += BLOCK, k++) {
        std::string c = cards[k % 8], sep = separators[k % 5], grouped;
        if (c.size() == 16)
            grouped = c.substr(0, 4) + sep + c.substr(4, 4) + sep + c.substr(8, 4) + sep + c.substr(12);
        else
            grouped = c.substr(0, 4) + sep + c.substr(4, 6) + sep + c.substr(10);
        std::string number = k % 4 == 3 ? c : grouped, after = k % 2 ? ",," : " ";
        if (k % 3 == 2) {
            std::string wide;
            for (char d : number)
                wide += std::string(1, d) + '\0';
            number = wide;
        }
        long long last = b - 9 + (k * 5) % 30;
        s.replace((size_t)(last - (long long)number.size()), number.size() + 1 + after.size(), " " + number + after);
    }
    // Numbers that begin a block, after what makes them none (a letter, a
    // group and a separator) or is none of a word (track 1's start).
    for (long long b = BLOCK, k = 0; b + 80 < size; b += BLOCK, k++) {
        static const char *const before[] = {";;;;;;;;x", ";;;;;;12 ", ";;;;;;;%B"};
        std::string number = k % 2 ? cards[k % 8] : "4000 0566 5566 5556", prefix = before[k % 3];
        if (k % 4 == 1)
            s.replace((size_t)(b - (long long)prefix.size()), prefix.size() + number.size() + 1, prefix + number + " ");
    }
    return s;
}

void write_sparse_with(const std::string &path, long long size, const std::vector<std::pair<long long, std::string>> &at)
{
    make_sparse(path, size, "");
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    for (const auto &p : at)
        ASSERT_EQ(pwrite(fd, p.second.data(), p.second.size(), p.first), (ssize_t)p.second.size());
    close(fd);
}

struct Fixture {
    TempDir dir;
    std::string tree = dir / "t", logs = dir / "logs", files = dir / "f";

    Fixture()
    {
        make_dir(tree, 0777);  // the run may put its log there
        make_dir(logs, 0777);
        make_dir(files);
        // Many small files over a few levels, some with numbers.
        Random r{7};
        for (int d = 0; d < 6; d++) {
            std::string sub = tree + "/d" + std::to_string(d);
            make_dir(sub);
            make_dir(sub + "/deeper");
            for (int i = 0; i < 60; i++) {
                std::string name = sub + (i % 4 ? "/" : "/deeper/") + "f" + std::to_string(i) +
                                   (i % 9 == 0 ? ".dll" : i % 11 == 0 ? ".EXE" : ".txt");
                std::string text;
                int n = r.below(4);
                for (int k = 0; k < n; k++)
                    text += std::string("x ") + cards[r.below(8)] + (k % 2 ? "=2612 " : "^AB ");
                write_file(name, text + "tail\n");
            }
        }
        for (const char *odd : {"new\nline", "tab\there", "\x80\xfe\xff", "back\\slash", "-l"})
            write_file(tree + "/" + odd, std::string("%B") + cards[1] + "^AB\n");
        write_file(tree + "/empty", "");
        EXPECT_EQ(mkfifo((tree + "/fifo").c_str(), 0644), 0);
        EXPECT_EQ(symlink("nowhere", (tree + "/dangling").c_str()), 0);
        EXPECT_EQ(symlink(".", (tree + "/self").c_str()), 0);
        EXPECT_EQ(symlink("..", (tree + "/d1/up").c_str()), 0);
        EXPECT_EQ(symlink("d2", (tree + "/alias").c_str()), 0);
        // Unreadable as nobody: a file, a directory, and one whose entries
        // cannot be stat'ed.
        write_card(tree + "/secret");
        chmod((tree + "/secret").c_str(), geteuid() == 0 ? 0600 : 0);
        make_dir(tree + "/locked", geteuid() == 0 ? 0700 : 0);
        make_dir(tree + "/noexec");
        write_card(tree + "/noexec/a");
        chmod((tree + "/noexec").c_str(), 0644);
        // Many directories holding few files, so that idle workers list
        // them ahead of the walk: some nested, some empty, one whose
        // names fill more than one listing, loops, a dangling link and
        // unreadable directories among them.
        make_dir(tree + "/many");
        for (int d = 0; d < 40; d++) {
            std::string sub = tree + "/many/m" + std::to_string(d);
            make_dir(sub);
            for (int k = 0; k < d % 4; k++) {
                make_dir(sub + "/n" + std::to_string(k));
                write_file(sub + "/n" + std::to_string(k) + "/c", std::string("n ") + cards[(d + k) % 8] + "\n");
            }
            if (d % 3)
                write_file(sub + "/f", std::string("m ") + cards[d % 8] + "\n");
        }
        EXPECT_EQ(symlink("..", (tree + "/many/m7/n1/up").c_str()), 0);
        EXPECT_EQ(symlink("../../m7", (tree + "/many/m6/n0/to7").c_str()), 0);
        EXPECT_EQ(symlink("gone", (tree + "/many/m9/gone").c_str()), 0);
        make_dir(tree + "/many/m11/n2/locked", geteuid() == 0 ? 0700 : 0);
        make_dir(tree + "/many/m13/noexec");
        write_card(tree + "/many/m13/noexec/a");
        chmod((tree + "/many/m13/noexec").c_str(), 0644);
        std::string wide = tree + "/many/m2/n1/wide";
        make_dir(wide);
        for (int i = 0; i < 1000; i++)
            write_file(wide + "/" + std::string(40, 'w') + std::to_string(i),
                       i % 50 ? "" : std::string("w ") + cards[i % 8] + "\n");
        make_dir(wide + "/under");
        write_card(wide + "/under/f");
        // Files a few blocks long, with numbers across their block
        // boundaries; and huge sparse ones with numbers at both ends and
        // across megabyte and block boundaries.
        write_file(tree + "/blocks", digit_dense(3 * BLOCK + 17, 11));
        write_file(tree + "/d3/one-block", digit_dense(BLOCK, 12));
        write_file(tree + "/d3/block-and-one", digit_dense(BLOCK + 1, 13));
        write_sparse_with(tree + "/huge", 64LL << 20,
                          {{0, std::string(cards[0]) + " "},
                           {(1 << 20) - 9, std::string(" ") + cards[1] + "=2612"},
                           {20 * BLOCK - 5, std::string(" B") + cards[6] + "^CARD"},
                           {(64LL << 20) - 16, cards[3]}});
        write_sparse_with(tree + "/d4/huge2", 48LL << 20, {{(17LL << 20) + 3, mixed_text(3 * BLOCK, 14)}});

        write_file(files + "/digits", digit_dense(40 * BLOCK + 1234, 21));
        write_file(files + "/mixed", mixed_text(24 * BLOCK + 77, 22));
        write_file(files + "/seams", seams());
        write_file(files + "/small", std::string("a ") + cards[0] + " b " + cards[2] + "\n%B" + cards[6] +
                                         "^CARD/HOLDER^2612\n;" + cards[7] + "=2612101 " + cards[4] + "-" + cards[1]);
        write_file(files + "/written", written_text(24 * BLOCK, 23));
        // Archives, for --decompress: a compressed tar of a folder of the
        // tree, and compressed files, one large enough to be decoded on a
        // thread of its own, and two cut short, which give messages.
        make_dir(tree + "/arch");
        std::string pack = "cd " + tree + " && tar -czf arch/d0.tar.gz d0 && gzip -c blocks >arch/blocks.gz && gzip -1 -c " +
                           files + "/digits >arch/digits.gz && head -c 100000 arch/digits.gz >arch/cut.gz" +
                           " && head -c 3000 arch/blocks.gz >arch/cut-small.gz";
        EXPECT_EQ(system(pack.c_str()), 0);
        // Documents and mail, for --documents: damaged ones among them.
        make_fixtures(TARVIK_TESTS_DIR "/document_fixtures.py", TARVIK_DOCUMENT_FIXTURES_DIR);
        make_dir(tree + "/docs");
        for (const char *name : {"invoice.pdf", "damaged.pdf", "encrypted.pdf", "letter.docx", "shared.xlsx",
                                 "inbox.mbox", "truncated.eml", "box.zip"})
            write_file(tree + "/docs/" + name, read_file(std::string(TARVIK_DOCUMENT_FIXTURES_DIR "/") + name));
        // Read once now: the first read of a file may move its access time.
        run_tarvik({dir.path});
    }
};

Fixture *fixture;

// Made for the tests that compare with it, not for every test of the
// binary: ctest runs each in a process of its own.
struct Threads : ::testing::Test {
    static void SetUpTestSuite() { fixture = new Fixture; }
    static void TearDownTestSuite()
    {
        delete fixture;
        fixture = nullptr;
    }
};

// Where two texts first differ, with the lines around it.
std::string difference(const std::string &a, const std::string &b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        i++;
    if (i == a.size() && i == b.size())
        return "";
    size_t from = a.rfind('\n', i > 200 ? i - 200 : 0);
    from = from == std::string::npos ? 0 : from;
    return "differ at byte " + std::to_string(i) + " of " + std::to_string(a.size()) + "/" +
           std::to_string(b.size()) + "\n--- one thread:\n" + a.substr(from, i - from + 300) +
           "\n--- threads:\n" + b.substr(from, i - from + 300);
}

struct Outcome {
    int status;
    std::string out, err, log;
};

Outcome run(const std::vector<std::string> &args, const std::string &log, const std::vector<std::string> &env)
{
    if (!log.empty() && log != "/dev/full")
        unlink(log.c_str());
    RunOptions opt = in_dir(fixture->dir.path);
    opt.as_nobody = true;
    opt.env = env;
    opt.timeout = 60;
    RunResult r = run_tarvik(args, opt);
    return {r.status, normal_status(r.out), r.err, log.empty() ? "" : read_file(log)};
}

void same_as_one_thread(const std::vector<std::string> &options, const std::string &path,
                        const std::vector<int> &counts = {2, 3, 8, 16})
{
    std::string log;
    std::vector<std::string> args;
    for (const std::string &o : options) {
        args.push_back(o == "LOG" ? fixture->logs + "/out.log" : o == "TREELOG" ? fixture->tree + "/own.log" : o);
        if (o == "LOG" || o == "TREELOG")
            log = args.back();
    }
    args.push_back(path);
    std::string shown;
    for (const std::string &a : args)
        shown += " " + a;
    SCOPED_TRACE("tarvik" + shown);
    Outcome one = run(args, log, {"TARVIK_THREADS=1"});
    ASSERT_NE(one.out, "");
    for (int n : counts) {
        SCOPED_TRACE("TARVIK_THREADS=" + std::to_string(n));
        Outcome many = run(args, log, {"TARVIK_THREADS=" + std::to_string(n), "TARVIK_SEGMENT_BLOCKS=1"});
        EXPECT_EQ(many.status, one.status);
        EXPECT_EQ(difference(one.out, many.out), "") << "standard output";
        EXPECT_EQ(difference(one.err, many.err), "") << "standard error";
        EXPECT_EQ(difference(one.log, many.log), "") << "log";
    }
}

const std::vector<std::vector<std::string>> option_sets = {
    {},
    {"-b"},
    {"-e", "-j"},
    {"-f", "-b"},
    {"-l", "1"},
    {"-l", "3", "-b"},
    {"-t", "1", "-b"},
    {"-t", "2"},
    {"-T", "-b"},
    {"-o", "LOG", "-c"},
    {"-o", "LOG", "-s", "-T"},
    {"-o", "LOG", "-c", "-l", "2", "-T", "-b", "-e", "-j", "-f"},
    {"-n", ".dll,.exe", "-b"},
    {"-o", "TREELOG", "-c", "-n", ".txt"},
    {"-o", "/dev/full", "-c"},
    {"--decompress", "-b", "-e"},
    {"--decompress", "-o", "LOG", "-c", "-l", "2", "-T", "-n", ".dll"},
    {"--decompress", "-o", "LOG", "-s", "-b"},
    {"--documents", "-b", "-o", "LOG", "-c", "-l", "2", "-n", ".csv"},
};

TEST_F(Threads, TreeSameAsOneThread)
{
    for (const auto &options : option_sets)
        same_as_one_thread(options, "t");
}

bool in_tree_log(const std::vector<std::string> &options)
{
    return std::find(options.begin(), options.end(), "TREELOG") != options.end();
}

TEST_F(Threads, LargeFilesSameAsOneThread)
{
    for (const char *f : {"f/digits", "f/mixed"})
        for (const auto &options : option_sets)
            if (!in_tree_log(options))
                same_as_one_thread(options, f);
    // Where -l stops far into the file.
    for (const char *limit : {"50", "400", "2000"})
        same_as_one_thread({"-l", limit, "-b", "-T"}, "f/digits");
}

TEST_F(Threads, NumbersOnSegmentBoundariesSameAsOneThread)
{
    for (const auto &options : option_sets)
        if (!in_tree_log(options))
            same_as_one_thread(options, "f/seams");
}

// A start path that is one small file, an archive or no file to scan at
// all takes its own way through the threads.
TEST_F(Threads, SmallStartFilesSameAsOneThread)
{
    for (const char *f : {"f/small", "t/blocks", "t/arch/d0.tar.gz", "t/arch/cut-small.gz", "t/empty", "t/secret"})
        for (const auto &options : option_sets)
            if (!in_tree_log(options))
                same_as_one_thread(options, f, {4});
}

// A value of TARVIK_THREADS or TARVIK_SEGMENT_BLOCKS that is no number to
// use is told once, and the run goes on with the default or the most
// there may be, finding what it would.
TEST_F(Threads, BadCountsAreToldAndReplaced)
{
    cpu_set_t set;
    int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    const std::string workers = std::to_string(std::min(std::max(cpus, 1), 8));
    struct Case {
        std::vector<std::string> env;
        std::string err;
    };
    const std::string bad = " is not a positive number; using ";
    const std::vector<Case> cases = {
        {{"TARVIK_THREADS=0"}, "TARVIK_THREADS=0" + bad + workers},
        {{"TARVIK_THREADS=-4"}, "TARVIK_THREADS=-4" + bad + workers},
        {{"TARVIK_THREADS="}, "TARVIK_THREADS=" + bad + workers},
        {{"TARVIK_THREADS=4x"}, "TARVIK_THREADS=4x" + bad + workers},
        {{"TARVIK_THREADS=-99999999999999999999"}, "TARVIK_THREADS=-99999999999999999999" + bad + workers},
        {{"TARVIK_THREADS=64"}, ""},
        {{"TARVIK_THREADS=65"}, "TARVIK_THREADS=65 is more than 64; using 64"},
        {{"TARVIK_THREADS=99999999999999999999"}, "TARVIK_THREADS=99999999999999999999 is more than 64; using 64"},
        {{"TARVIK_THREADS=4", "TARVIK_SEGMENT_BLOCKS=0"}, "TARVIK_SEGMENT_BLOCKS=0" + bad + "16"},
        {{"TARVIK_THREADS=4", "TARVIK_SEGMENT_BLOCKS=one"}, "TARVIK_SEGMENT_BLOCKS=one" + bad + "16"},
        {{"TARVIK_THREADS=4", "TARVIK_SEGMENT_BLOCKS=65536"}, ""},
        {{"TARVIK_THREADS=4", "TARVIK_SEGMENT_BLOCKS=65537"}, "TARVIK_SEGMENT_BLOCKS=65537 is more than 65536; using 65536"},
        // One thread has no segments: the variable is not read.
        {{"TARVIK_THREADS=1", "TARVIK_SEGMENT_BLOCKS=0"}, ""},
    };
    Outcome one = run({"-b", "-T", "f/small"}, "", {"TARVIK_THREADS=1"});
    ASSERT_EQ(one.err, "");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.env.back());
        Outcome o = run({"-b", "-T", "f/small"}, "", c.env);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, c.err.empty() ? "" : "tarvik: " + c.err + "\n");
        EXPECT_EQ(difference(one.out, o.out), "");
    }
}

// Read as written and with the current rules, numbers across segment
// boundaries included: the last bytes of a segment are judged with the next.
TEST_F(Threads, ReadingsSameAsOneThread)
{
    const std::vector<std::vector<std::string>> readings = {
        {"--as-written", "-b", "-T"},
        {"--as-written", "--issuers=current", "-o", "LOG", "-s", "-b"},
        {"--issuers=current", "-b", "-T"},
        {"--as-written", "-l", "3", "-b"},
    };
    for (const char *path : {"f/written", "f/seams", "f/digits", "t"})
        for (const auto &options : readings)
            same_as_one_thread(options, path);
}

// Stopped by each of the four signals while 16 threads scan a file whose
// first 64 MiB are all numbers: the run ends with status 0 and its
// summary, and the log or standard output holds exactly the lines the
// summary counts, each of them whole.
TEST_F(Threads, StopSignalsWithSixteenThreads)
{
    TempDir dir;
    std::string big = dir / "big", log = dir / "log";
    const std::string line = visa + " x\n";
    std::string lines;
    while (lines.size() < (64u << 20))
        lines += line;
    make_sparse(big, 64LL << 30, lines);
    static const std::regex matches("Credit card matches->\t\t([0-9]+)\n");
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) {
        for (bool to_log : {true, false}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + (to_log ? " into the log" : " on standard output"));
            unlink(log.c_str());
            RunOptions opt = mid_scan(big, sig);
            opt.env.push_back("TARVIK_THREADS=16");
            std::vector<std::string> args = {big};
            if (to_log)
                args = {"-o", log, big};
            RunResult r = run_tarvik(args, opt);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, stopped_by(sig));
            std::smatch m;
            ASSERT_TRUE(std::regex_search(r.out, m, matches)) << r.out.substr(r.out.size() - 300);
            long n = std::stol(m[1]);
            EXPECT_GT(n, 0);
            EXPECT_LT(n, (long)(lines.size() / line.size()));
            std::string written = to_log ? read_file(log) : between(r.out, summary_text(1, n));
            if (to_log) {
                EXPECT_EQ(between(r.out, summary_text(1, n)), "");
            }
            EXPECT_TRUE(written == visa_lines(big, (int)n)) << written.size() << " bytes for " << n << " lines";
        }
    }
}

}  // namespace
