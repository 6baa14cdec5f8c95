// The fast scanner against the byte-at-a-time reference on random inputs:
// every line, every status redraw and every counter must agree.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>

#include "detect/byte_class.h"
#include "detect/card_rules.h"
#include "detect/kernels.h"
#include "detect/scanner.h"
#include "helpers.h"
#include "outcome.h"
#include "reference_scanner.h"
#include "report/status.h"
#include "base/run_state.h"

namespace {

// A clock that ticks every few readings, the same for both scanners as
// long as they read it at the same moments.
long clock_reads;
time_t ticking_clock(time_t *)
{
    return 1700000000 + clock_reads++ / 3;
}

// The four readings: gathering runs or as written, classic or current rules.
struct Mode {
    const char *name;
    int as_written, issuers;
};

const Mode modes[] = {
    {"runs", 0, ISSUERS_CLASSIC},
    {"runs_current", 0, ISSUERS_CURRENT},
    {"as_written", 1, ISSUERS_CLASSIC},
    {"as_written_current", 1, ISSUERS_CURRENT},
};

// What separates groups as written, the two-byte no-break space among them.
const char *const written_separators[] = {" ", ".", "-", "\xa0", "\xc2\xa0"};

struct Generator {
    std::mt19937_64 rng;
    int table;
    explicit Generator(uint64_t seed, int issuers = ISSUERS_CLASSIC) : rng(seed), table(issuers) {}

    int below(int n) { return (int)(rng() % (uint64_t)n); }

    std::string digits(int n)
    {
        std::string s;
        for (int i = 0; i < n; i++)
            s += (char)('0' + below(10));
        return s;
    }

    // A Luhn-valid number that some rule takes: a rule, one of its
    // lengths and ranges, and a value in it.
    std::string card()
    {
        const issuer_table &t = issuer_tables[table];
        const card_rule &r = t.rules[below(t.count)];
        int ranges = 0;
        while (ranges < MAX_RANGES && r.ranges[ranges].digits)
            ranges++;
        const prefix_range &p = r.ranges[below(ranges)];
        return card(std::to_string(p.lo + below(p.hi - p.lo + 1)), r.shortest + below(r.longest - r.shortest + 1));
    }

    // A Luhn-valid number of len digits that opens with prefix.
    std::string card(const std::string &prefix, int len)
    {
        return luhn_complete(prefix + digits(len - (int)prefix.size() - 1));
    }

    char separator() { return (char)separators.byte[below(separators.count)]; }

    std::string separated(const std::string &num)
    {
        std::string out;
        for (char c : num) {
            out += c;
            if (below(6) == 0)
                out += std::string((size_t)below(3) + 1, separator());
        }
        return out;
    }

    std::string utf16(const std::string &text)
    {
        std::string out;
        bool le = below(2);
        for (char c : text) {
            if (!le)
                out += '\0';
            out += c;
            if (le)
                out += '\0';
        }
        return out;
    }

    // The number in one of the layouts of its length, one separator
    // throughout; now and then a near miss: another separator at one
    // place, two of it, or a group a digit longer.
    // In UTF-16 the no-break space is 0xA0 and a NUL, not UTF-8's 0xC2 0xA0.
    std::string grouped(const std::string &num, bool near_misses = true, bool utf8 = true)
    {
        const digit_layout *fit[4];
        int n = 0;
        for (const digit_layout &l : layouts)
            if (l.length == (int)num.size())
                fit[n++] = &l;
        if (!n)
            return num;
        const digit_layout &l = *fit[below(n)];
        std::string sep = written_separators[below(utf8 ? 5 : 4)], out;
        int miss = near_misses ? below(8) : 8, groups = 0;
        while (groups < MAX_GROUPS && l.groups[groups])
            groups++;
        for (int k = 0, at = 0; k < groups; k++) {
            if (k > 0)
                out += miss == 0 && k == 1 ? written_separators[below(5)] : miss == 1 && k == 1 ? sep + sep : sep;
            int size = l.groups[k] + (miss == 2 && k == 0 && k + 1 < groups ? 1 : miss == 2 && k == 1 ? -1 : 0);
            out += num.substr((size_t)at, (size_t)size);
            at += size;
        }
        return out;
    }

    // A number as people write it, or almost: a lone number, grouped, in
    // UTF-16, in track 1, with something next to it.
    std::string written()
    {
        static const char *const around[] = {" ", "\n", ",", ": ", "(", "\t", "x", "5", "%B", "-", ".", "\r\n"};
        std::string num = below(2) ? card() : grouped(card());
        if (below(5) == 0)
            num = utf16(num);
        return std::string(around[below(12)]) + num + around[below(12)];
    }

    std::string piece()
    {
        static const char breakers[] = " \tabxyzBD=^.,:;/\x80\xff";
        switch (below(15)) {
        case 0: return card();
        case 1: return separated(card());
        case 2: return utf16(card());
        case 3: return "B" + card() + "^" + (char)('A' + below(26)) + "X";
        case 4: return card() + (below(2) ? "=" : "D") + digits(below(4));
        case 5: return digits(below(40) + 1);
        case 6: return digits(below(8) + 13);
        case 7: return separated(digits(below(30) + 1));
        case 8: return std::string((size_t)below(200) + 1, separator());
        case 9: return std::string((size_t)below(300) + 1, "x 7"[below(3)]);
        case 10: return written();
        case 11: return "%B" + card() + "^" + (char)('A' + below(26)) + "X";
        case 12: return grouped(digits(below(8) + 13));
        default: return std::string(1, breakers[below((int)sizeof breakers - 1)]);
        }
    }

    // Fields of digits, as in numeric exports: long runs, joined across
    // line ends, now and then a card number.
    std::string fields(size_t size)
    {
        static const char *const joins[] = {" ", ",", ", ", "\r\n"};
        std::string s;
        while (s.size() < size) {
            s += below(20) == 0 ? card() : digits(below(38) + 8);
            int j = below(6);
            s += j < 4 ? std::string(joins[j]) : std::string(1, separator());
        }
        return s;
    }

    // Text of about size bytes; with some luck the pieces straddle chunk
    // (4095) and block boundaries.
    std::string input(size_t size)
    {
        std::string s;
        while (s.size() < size) {
            size_t next = (s.size() / 4095 + 1) * 4095;
            if (below(3) == 0 && next > s.size() + 20 && next < size)
                s += std::string(next - s.size() - (size_t)below(20), ' ');
            s += piece();
        }
        return s;
    }
};

outcome scan_with(int (*scanner)(const char *), const std::string &path, const scan_options &o)
{
    reset_state();
    Capture log;
    StdoutCapture out;
    set_scan_options(o, fileno(log.f));
    clock_reads = 0;
    status_clock = ticking_clock;
    stat_for_scan(path);
    scanner(path.c_str());
    scanner(path.c_str());  // a second file: the status memory carries over
    status_clock = time;
    outcome r{log.text(), out.text(), 0, 0, 0, 0};
    take_counters(r);
    reset_state();
    return r;
}

// Scans path with both scanners and adds the results to *results: "" when
// they agree, else what differs.
std::string compare(const std::string &path, const scan_options &o, long *results)
{
    outcome want = scan_with(reference_tarvik, path, o);
    *results += want.total;
    return outcome_difference(scan_with(tarvik, path, o), want);
}

// Each kernel, by its place in the list, in each reading; a kernel that
// the processor has every feature for must run.
struct Differential : ::testing::TestWithParam<std::tuple<int, int>> {
    const Mode &mode = modes[std::get<1>(GetParam())];
    void SetUp() override
    {
        const scan_kernel &k = scan_kernels[std::get<0>(GetParam())];
        if (scanner_select(k.name) == 0)
            return;
        if (cpuinfo_has(k.features))
            FAIL() << "the processor has " << k.features << ", but the " << k.name << " kernel does not run";
        GTEST_SKIP() << "the processor lacks some of " << k.features;
    }
    void TearDown() override { scanner_select(default_kernel()); }

    // The options of a scan in this test's reading.
    scan_options in_mode(scan_options o) const
    {
        o.as_written = mode.as_written;
        o.issuers = mode.issuers;
        return o;
    }
};

INSTANTIATE_TEST_SUITE_P(Kernels, Differential,
                         ::testing::Combine(::testing::Range(0, scan_kernel_count),
                                            ::testing::Range(0, (int)(sizeof modes / sizeof *modes))),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>> &info) {
                             return std::string(scan_kernels[std::get<0>(info.param)].name) + "_" +
                                    modes[std::get<1>(info.param)].name;
                         });

TEST_P(Differential, FastScannerMatchesTheReference)
{
    TempDir dir;
    std::string path = dir / "input";
    Generator g(20261222, mode.issuers);
    long results = 0, tracks = 0, redraws = 0;
    for (int round = 0; round < 400; round++) {
        size_t size = round % 25 == 0 ? 300000 + (size_t)g.below(200000) : (size_t)g.below(20000) + 1;
        write_file(path, g.input(size));
        scan_options o = in_mode({g.below(2), g.below(4) == 0, g.below(3) == 0, g.below(6) == 0, g.below(2),
                                  g.below(2), g.below(4) == 0 ? g.below(5) + 1 : 0, g.below(3) == 0});
        SCOPED_TRACE("round " + std::to_string(round));
        outcome want = scan_with(reference_tarvik, path, o);
        outcome got = scan_with(tarvik, path, o);
        ASSERT_EQ(outcome_difference(got, want), "");
        results += want.total;
        tracks += want.track;
        redraws += std::count(want.out.begin(), want.out.end(), ']');
    }
    // The inputs must exercise what they are meant to.
    EXPECT_GT(results, mode.as_written ? 1500 : 5000);
    EXPECT_GT(tracks, mode.as_written ? 100 : 200);
    EXPECT_GT(redraws, 200);
    printf("%ld results, %ld track marks, %ld status redraws compared\n", results, tracks, redraws);
}

TEST_P(Differential, DigitFields)
{
    TempDir dir;
    std::string path = dir / "input";
    Generator g(4242, mode.issuers);
    long results = 0;
    for (int round = 0; round < 60; round++) {
        write_file(path, g.fields(round % 10 == 0 ? 400000 : (size_t)g.below(60000) + 100));
        scan_options o =
            in_mode({1, 0, 0, 0, g.below(2), g.below(2), g.below(5) == 0 ? g.below(20) + 1 : 0, g.below(4) == 0});
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(compare(path, o, &results), "");
    }
    EXPECT_GT(results, mode.as_written ? 500 : 2000);
}

// Long files of pure digits and of pure separators, where the fast paths
// differ most from byte-at-a-time.
TEST_P(Differential, DenseAndEmptyStretches)
{
    TempDir dir;
    std::string path = dir / "input";
    Generator g(7, mode.issuers);
    std::string spaced;
    while (spaced.size() < 300000)
        spaced += g.grouped(g.card()) + " ";
    const std::string inputs[] = {
        g.digits(400000),
        std::string(300000, '\0') + g.card() + std::string(5000, '\n'),
        "4" + std::string(262080 - 1, '\0') + "000056655665556",
        std::string(1048574, 'x') + g.card() + std::string(1048576, 'y'),
        std::string(1048574, ' ') + g.card() + std::string(1048576, ' '),
        spaced,
        g.utf16(spaced),
    };
    for (const std::string &in : inputs) {
        write_file(path, in);
        for (int status = 0; status < 2; status++) {
            long found = 0;
            ASSERT_EQ(compare(path, in_mode({1, 0, 0, 0, 1, 1, 0, status}), &found), "");
        }
    }
}

}  // namespace

namespace {

// Runs across the seams of the 131040-byte read blocks, where the scanner
// carries a run's last digits from one block to the next: numbers with
// separators, runs of 13 to 40 digits, a number inside a longer run.
TEST_P(Differential, RunsAcrossBlockSeams)
{
    TempDir dir;
    std::string path = dir / "input";
    Generator g(131040, mode.issuers);
    auto piece = [&g]() -> std::string {
        switch (g.below(9)) {
        case 0: return g.separated(g.card());
        case 1: return g.utf16(g.card());
        case 2: return g.digits(g.below(28) + 13);
        case 3: return g.digits(g.below(16) + 1) + g.card() + g.digits(g.below(16));
        case 4: return g.separated(g.digits(g.below(8) + 1) + g.card() + g.digits(g.below(8)));
        case 5: return " " + g.grouped(g.card()) + " ";
        case 6: return " " + g.utf16(g.grouped(g.card())) + " ";
        case 7: return g.written();
        default: return g.card() + std::string((size_t)g.below(3) + 1, "\n-\0"[g.below(3)]) + g.card();
        }
    };
    long results = 0;
    for (int round = 0; round < 60; round++) {
        std::string s;
        for (long seam : {131040L, 262080L}) {
            std::string p = piece();
            long at = seam - g.below((int)p.size() + 1);
            s += std::string((size_t)(at - (long)s.size()), g.below(2) ? 'x' : ' ') + p;
        }
        write_file(path, s + "x");
        scan_options o =
            in_mode({1, 0, 0, 0, g.below(2), g.below(2), g.below(4) == 0 ? g.below(3) + 1 : 0, g.below(3) == 0});
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(compare(path, o, &results), "");
    }
    EXPECT_GT(results, mode.as_written ? 40 : 100);
    // A number inside a longer run, opening 12 to 17 digits before the seam.
    const struct {
        const char *open;
        int len;
    } numbers[] = {{"36", 14}, {"34", 15}, {"4", 16}};
    for (const auto &n : numbers) {
        for (int before = 12; before <= 17; before++) {
            std::string run = g.digits(5) + g.card(n.open, n.len) + g.digits(20);
            write_file(path, std::string((size_t)(131040 - before - 5), 'x') + run + "x");
            SCOPED_TRACE(std::to_string(n.len) + " digits, " + std::to_string(before) + " before the seam");
            long found = 0;
            ASSERT_EQ(compare(path, in_mode({1, 0, 0, 0, 1, 1, 0, 0}), &found), "");
            if (!mode.as_written) {  // as written, a number inside a longer run is none
                EXPECT_GE(found, 2);  // the file is scanned twice
            }
        }
    }
    // A number whose last digit is any of the last bytes of a block, or of
    // the first bytes of the next (the last bytes of a block are judged with
    // the next one), written whole, grouped and in UTF-16.
    const struct {
        std::string before, card, after;
        bool runs;  // found gathering runs
    } forms[] = {
        {" ", "4000056655665556", " ", true},
        {" ", "4000056655665556", " 12 ", true},  // a group after it is none of its layout
        {" ", "4000 0566 5566 5556", " ", false},
        {" ", g.utf16("4000 0566 5566 5556"), " ", false},
        {"%B", "4000056655665556", "^DOE", true},
        {";", "4000056655665556", "=2612", true},
    };
    for (const auto &f : forms) {
        for (int last = 131040 - 2 * DEFERRED - 2; last < 131040 + 4; last++) {
            write_file(path, std::string((size_t)(last + 1 - (long)(f.card.size() + f.before.size())), '|') + f.before +
                                 f.card + f.after + std::string(200, '|'));
            SCOPED_TRACE(f.card + ": last byte at " + std::to_string(last));
            long found = 0;
            ASSERT_EQ(compare(path, in_mode({1, 0, 0, 0, 1, 1, 0, 0}), &found), "");
            EXPECT_EQ(found, f.runs || mode.as_written ? 2 : 0);
        }
    }
}

// A block is judged 64 bytes at a time: a lone number, plain, with
// separators or in UTF-16, falling across two of those steps at any place.
TEST_P(Differential, LoneNumbersAcrossStrides)
{
    TempDir dir;
    std::string path = dir / "input";
    Generator g(64, mode.issuers);
    const struct {
        const char *open;
        int len;
    } numbers[] = {{"36", 14}, {"34", 15}, {"4", 16}, {"65", 17}, {"62", 18}, {"4", 19}};
    for (const auto &n : numbers) {
        if (n.len > longest_of(issuer_tables[mode.issuers]))
            continue;
        for (int form = 0; form < 4; form++) {
            std::string card = g.card(n.open, n.len);
            if (form == 1)
                card = mode.as_written ? g.grouped(card, false) : g.separated(card);
            card = form < 2 ? card : form == 2 ? g.utf16(card) : g.utf16(g.grouped(card, false, false));
            if (form == 3 && !mode.as_written)
                continue;
            for (int split = 1; split < (int)card.size(); split++) {
                write_file(path, std::string((size_t)(640 - split), '|') + card + std::string(200, '|'));
                SCOPED_TRACE(card + " split after " + std::to_string(split));
                long found = 0;
                ASSERT_EQ(compare(path, in_mode({1, 0, 0, 0, 0, 0, 0, 0}), &found), "");
                // The file is scanned twice; gathering runs, the current
                // rules may also take a number's first digits.
                if (mode.as_written || mode.issuers == ISSUERS_CLASSIC)
                    EXPECT_EQ(found, 2);
                else
                    EXPECT_GE(found, 2);
            }
        }
    }
}

}  // namespace

namespace {

// Every byte inside and next to numbers of 14, 15 and 16 digits: one, two
// and 70 of it (more than a 64-byte stride) before, after and between the
// digits. Besides agreeing with the reference, a separator joins the
// digits around it and any other byte that is no digit parts them.
TEST_P(Differential, EveryByteInAndNextToANumber)
{
    TempDir dir;
    std::string path = dir / "input";
    const std::string cards[] = {"30569309025904", "378282246310005", "4000056655665556"};
    char gap = '|';
    ASSERT_EQ(byte_classes.of[(unsigned char)gap], BREAK);
    ASSERT_EQ(written_classes.of[(unsigned char)gap], 0);
    for (int b = 0; b < 256; b++) {
        std::string s;
        for (const std::string &card : cards)
            for (size_t n : {1, 2, 70}) {
                std::string run(n, (char)b);
                s += run + card + gap + card + run + gap;
                for (size_t cut : {(size_t)1, (size_t)7, card.size() - 1})
                    s += card.substr(0, cut) + run + card.substr(cut) + gap;
            }
        write_file(path, s);
        SCOPED_TRACE("byte " + std::to_string(b));
        long found = 0;
        ASSERT_EQ(compare(path, in_mode({1, 0, 0, 0, 1, 1, 0, 1}), &found), "");
        // 9 numbers by 2 outside and 3 inside, each file scanned twice;
        // as written, only those outside, where no letter is next to them.
        int as_written = written_classes.of[b];
        if (mode.as_written && !(as_written & (W_DIGIT | W_NUL))) {
            EXPECT_EQ(found, as_written & W_LETTER ? 0 : 36);
        } else if (!mode.as_written && byte_classes.of[b] != DIGIT) {
            EXPECT_EQ(found, byte_classes.of[b] == SEPARATOR ? 90 : 36);
        }
    }
}

// A sparse file: bytes at page-aligned places, holes between them, and
// its dense copy with every zero written.
struct Sparse {
    std::vector<std::pair<long long, std::string>> data;
    long long size;

    void write(const std::string &path, bool dense) const
    {
        std::string zeros;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        long long at = 0;
        for (const auto &d : data) {
            if (dense) {
                zeros.assign((size_t)(d.first - at), '\0');
                ASSERT_EQ(pwrite(fd, zeros.data(), zeros.size(), at), (ssize_t)zeros.size());
            }
            ASSERT_EQ(pwrite(fd, d.second.data(), d.second.size(), d.first), (ssize_t)d.second.size());
            at = d.first + (long long)d.second.size();
        }
        if (dense) {
            zeros.assign((size_t)(size - at), '\0');
            ASSERT_EQ(pwrite(fd, zeros.data(), zeros.size(), at), (ssize_t)zeros.size());
        }
        close(fd);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        if (!dense) {
            ASSERT_LT(st.st_blocks * 512, size / 2) << "the file system keeps no holes";
        }
    }
};

// Pieces of text between holes of up to 2 MiB, most of them more than a
// block long, with digits at the edges, so that runs join across a hole;
// the file may begin or end in a hole.
Sparse sparse_layout(Generator &g)
{
    const long long page = 4096;
    Sparse f;
    long long at = g.below(2) ? 0 : page * (1 + g.below(600));
    for (int k = 0, pieces = 2 + g.below(5); k < pieces; k++) {
        std::string text = g.input((size_t)g.below(12000) + 1);
        switch (g.below(4)) {
        case 0: text = g.card().substr(0, (size_t)g.below(16)) + text + g.card().substr(0, (size_t)g.below(16)); break;
        case 1: text += g.digits(g.below(15) + 1); break;
        case 2: text = g.digits(g.below(15) + 1) + text; break;
        default: text = "B" + text + "^X";
        }
        f.data.push_back({at, text});
        at += (long long)text.size() + page * (1 + g.below(2 * 256));
        at = (at + page - 1) / page * page;
    }
    f.size = g.below(2) ? f.data.back().first + (long long)f.data.back().second.size() : at;
    return f;
}

// The fast scanner over a sparse file against the reference over its
// dense copy: every line, status redraw and counter, in each reading; as
// written, numbers end in the last bytes of a block before a hole and
// begin right after one.
TEST(Sparse, HolesScanAsTheirZeros)
{
    TempDir dir;
    std::string path = dir / "input";
    for (const Mode &mode : modes) {
        SCOPED_TRACE(mode.name);
        Generator g(65536, mode.issuers);
        long results = 0, redraws = 0;
        for (int round = 0; round < 60; round++) {
            Sparse f = sparse_layout(g);
            scan_options o{g.below(2), g.below(6) == 0, 0, 0, g.below(2), g.below(2),
                           g.below(5) == 0 ? g.below(3) + 1 : 0, g.below(2), mode.as_written, mode.issuers};
            SCOPED_TRACE("round " + std::to_string(round));
            f.write(path, false);
            outcome got = scan_with(tarvik, path, o);
            f.write(path, true);
            outcome want = scan_with(reference_tarvik, path, o);
            ASSERT_EQ(outcome_difference(got, want), "");
            results += want.total;
            redraws += std::count(want.out.begin(), want.out.end(), ']');
        }
        EXPECT_GT(results, 100);
        EXPECT_GT(redraws, 200);
    }
}

// Where a block's end falls on a page (every 128 blocks), a hole of whole
// blocks may follow a number that ends in the block's last bytes, whose
// judgement waits for the next block, and precede one that begins the
// block after it: both found as over zeros, in each reading.
TEST(Sparse, NumbersNextToHoles)
{
    TempDir dir;
    std::string path = dir / "input";
    const long long block = 32 * 4095, edge = 128 * block;
    ASSERT_EQ(edge % 4096, 0);
    for (const Mode &mode : modes)
        for (int before = 0; before <= DEFERRED + 1; before += 3)
            for (bool wide : {false, true}) {
                // Up to the block's end the bytes after the number, a letter
                // last, which is no letter next to the number after the hole.
                std::string number = wide ? Generator(1).utf16(" 4000 0566 5566 5556") : " 4000-0566-5566-5556";
                number += before ? std::string((size_t)before - 1, '|') + "x" : "";
                Sparse f;
                f.data = {{edge - (long long)number.size() - 4000, std::string(4000, '|') + number},
                          {2 * edge, "4000056655665556 378282246310005 "}};
                f.size = 2 * edge + block;
                SCOPED_TRACE(std::string(mode.name) + (wide ? ", UTF-16" : "") + ", " + std::to_string(before) +
                             " bytes before the block's end");
                std::string got[2];
                for (int dense = 0; dense < 2; dense++) {
                    f.write(path, dense);
                    got[dense] = scan_with(tarvik, path, {1, 0, 0, 0, 1, 1, 0, 1, mode.as_written, mode.issuers}).log;
                }
                EXPECT_EQ(got[0], got[1]);
                if (mode.as_written) {  // the file is scanned twice
                    EXPECT_EQ(std::count(got[0].begin(), got[0].end(), '\n'), 6) << got[0];
                }
            }
}

// The run over a sparse file, with one thread and with several, segments
// of one block among them, writes what it writes over the dense copy.
TEST(Sparse, ThreadsScanHolesAsTheirZeros)
{
    TempDir dir;
    std::string path = dir / "input", log = dir / "log";
    Generator g(2026);
    const std::vector<std::vector<std::string>> option_sets = {
        {"-b", "-T"},
        {"-o", log, "-c", "-l", "3", "-b"},
        {"-o", log, "-s", "-f", "-b", "-t", "1"},
        {"-b", "-T", "--as-written"},
        {"-o", log, "-s", "-b", "--as-written", "--issuers=current"}};
    const std::vector<std::vector<std::string>> envs = {
        {"TARVIK_THREADS=1"}, {"TARVIK_THREADS=4"}, {"TARVIK_THREADS=4", "TARVIK_SEGMENT_BLOCKS=1"}};
    for (int round = 0; round < 6; round++) {
        Sparse f = sparse_layout(g);
        // A few large holes, for segments in them.
        for (auto &d : f.data)
            d.first += (long long)g.below(4) * (6LL << 20);
        for (size_t k = 1; k < f.data.size(); k++)
            if (f.data[k].first < f.data[k - 1].first + (long long)f.data[k - 1].second.size())
                f.data[k].first = (f.data[k - 1].first + (long long)f.data[k - 1].second.size() + 4095) / 4096 * 4096;
        f.size = std::max(f.size, f.data.back().first + (long long)f.data.back().second.size());
        for (const auto &options : option_sets) {
            std::vector<std::string> args = options;
            args.push_back(path);
            for (const auto &env : envs) {
                SCOPED_TRACE("round " + std::to_string(round) + ", " + env.back() + ", " + options[0] + " " +
                             options[1]);
                RunOptions opt;
                opt.env = env;
                std::string got[2][3];
                for (int dense = 0; dense < 2; dense++) {
                    f.write(path, dense);
                    unlink(log.c_str());
                    RunResult r = run_tarvik(args, opt);
                    EXPECT_EQ(r.status, 0);
                    got[dense][0] = normal_status(r.out);
                    got[dense][1] = r.err;
                    got[dense][2] = read_file(log);
                }
                EXPECT_EQ(got[0][0], got[1][0]) << "standard output";
                EXPECT_EQ(got[0][1], got[1][1]) << "standard error";
                EXPECT_EQ(got[0][2], got[1][2]) << "log";
            }
        }
    }
}

// The first kernel of the list that the processor has every feature for is
// the one chosen; each runs exactly where the processor has its features.
TEST(Kernels, TheFirstThatTheProcessorRunsIsChosen)
{
    const scan_kernel *first = nullptr;
    for (int i = 0; i < scan_kernel_count; i++) {
        const scan_kernel *k = &scan_kernels[i];
        bool has = cpuinfo_has(k->features);
        EXPECT_EQ(scanner_select(k->name), has ? 0 : -2) << k->name << " needs " << k->features;
        if (has && !first)
            first = k;
    }
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(scanner_select("best"), 0);
    EXPECT_STREQ(scanner_kernel(), first->name);
    EXPECT_EQ(scanner_select("avx512"), -1);
    scanner_select(default_kernel());
}

// What the processor lacks, as the message of TARVIK_KERNEL names it: each
// feature once, in the list's order, a comma between two.
TEST(Kernels, LackingFeaturesAreListedApart)
{
    const struct {
        const char *features, *lacking;
    } cases[] = {
        {"", ""},
        {"sse2", ""},
        {"sse2,no-such", "no-such"},
        {"no-such,sse2", "no-such"},
        {"no-a,sse2,no-b", "no-a,no-b"},
        {"no-a,no-b,no-c", "no-a,no-b,no-c"},
    };
    for (const auto &c : cases) {
        char lacking[64] = "unset";
        EXPECT_EQ(cpu_has(c.features, lacking, sizeof lacking), *c.lacking == '\0') << c.features;
        EXPECT_STREQ(lacking, c.lacking) << c.features;
    }
    // Cut to the room given, and ended.
    char small[6];
    EXPECT_FALSE(cpu_has("no-a,no-b", small, sizeof small));
    EXPECT_STREQ(small, "no-a,");
}

}  // namespace
