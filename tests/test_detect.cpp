// The detection chain: Luhn gate, repetition filters, brand rules, and the
// scanner's offering of candidates, each judged by the lines it writes.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "detect/brand.h"
#include "detect/card_rules.h"
#include "detect/luhn.h"
#include "detect/scanner.h"
#include "helpers.h"
#include "run/run_state.h"

namespace {

struct Chain : ::testing::Test {
    Capture log;
    void SetUp() override
    {
        reset_state();
        log.attach();
        test_scan().currfilename = "f";
    }
    void TearDown() override { reset_state(); }

    void load(const std::string &digits)
    {
        for (size_t i = 0; i < digits.size(); i++)
            test_scan().cardbuf[i] = digits[i] - '0';
    }
};

struct LuhnCase {
    const char *digits;
    int result;         // what luhn_check returns
    const char *line;   // what reaches the log, "" for nothing
};

TEST_F(Chain, LuhnGateAndFilters)
{
    static const LuhnCase cases[] = {
        {"4000056655665556", 0, "f\tVISA\t4000056655665556\n"},
        {"4000056655665550", 4, ""},                  // checksum fails: the remainder
        {"0378282246310005", 0, ""},                  // valid sum, but a leading 0
        {"4444444123456788", 0, ""},                  // seven equal digits at the start
        {"4444441234567891", 0, "f\tVISA\t4444441234567891\n"},  // six are not enough
        {"4125555555123459", 0, "f\tVISA\t4125555555123459\n"},  // seven in the middle pass
        {"4125555555512347", 0, ""},                  // eight in the middle do not
        {"4000000000000002", 0, ""},                  // one digit, fourteen zeros, one digit
        {"4747474747474747", 0, ""},                  // two digits alternating
        {"4343434343434345", 0, "f\tVISA\t4343434343434345\n"},  // last slot breaks the pattern
        {"131313131313131", 0, ""},                   // alternating over an odd length
        {"378282246310005", 0, "f\tAMEX\t378282246310005\n"},
        {"4222222222222", 0, ""},                     // 13 digits are never reported
    };
    for (const LuhnCase &c : cases) {
        SCOPED_TRACE(c.digits);
        Capture fresh;
        fresh.attach();
        load(c.digits);
        EXPECT_EQ(luhn_check(test_scan(), (int)strlen(c.digits), 0), c.result);
        EXPECT_EQ(fresh.text(), c.line);
        memset(test_scan().cardbuf, 0, sizeof test_scan().cardbuf);
    }
}

TEST_F(Chain, LuhnRemainderOfAFailingSum)
{
    // Doubled: 1*2=2, 5*2=10-9=1, 9*2=18-9=9 ... this one sums to 36.
    load("4000000000000032");
    EXPECT_EQ(luhn_check(test_scan(), 16, 0), 6);
}

// The filters at every length offered, against every near miss: a run of
// equal digits one too short or just long enough, at every place; two
// digits alternating over all slots, and with any one slot off.
TEST(Filters, NearMissesAtEveryLength)
{
    for (int len = MIN_CHECKED_LENGTH; len <= MAX_REPORTED_LENGTH; len++) {
        SCOPED_TRACE(std::to_string(len) + " digits");
        int d[MAX_REPORTED_LENGTH];
        // Around the runs, 1 2 3 1 2 3 ...: no run and no alternation.
        auto background = [&d, len] {
            for (int i = 0; i < len; i++)
                d[i] = i % 3 + 1;
        };
        background();
        EXPECT_EQ(has_repeating_digits(d, len), 0);
        EXPECT_EQ(is_same_repeating_digits(d, len), 0);
        // At the start 7 equal digits are too many, elsewhere 8.
        for (int at = 0; at < len; at++)
            for (int n = 6; n <= 8 && at + n <= len; n++) {
                background();
                for (int i = at; i < at + n; i++)
                    d[i] = 9;
                EXPECT_EQ(has_repeating_digits(d, len), n >= (at == 0 ? 7 : 8)) << n << " nines at " << at;
            }
        for (int a : {1, 3, 9})
            for (int b : {0, 7}) {
                for (int i = 0; i < len; i++)
                    d[i] = i % 2 ? b : a;
                EXPECT_EQ(is_same_repeating_digits(d, len), 1) << a << " and " << b;
                for (int k = 0; k < len; k++) {
                    int keep = d[k];
                    d[k] = (keep + 5) % 10;
                    EXPECT_EQ(is_same_repeating_digits(d, len), 0) << a << " and " << b << ", slot " << k << " off";
                    d[k] = keep;
                }
            }
    }
}

// Through luhn_check to the rules, at every length a rule has: numbers
// that alternate in all but their check digit (373737373737374 among
// them) are reported, those whose check digit keeps the pattern are not;
// after each rule's leading digits 7 equal digits pass and 8 do not.
TEST_F(Chain, NearMissesOfTheFiltersReachTheRules)
{
    int reported[MAX_REPORTED_LENGTH + 1] = {};
    for (const char *open : {"30", "36", "34", "37", "41", "47", "51", "52", "53"}) {
        int digits[MAX_PREFIX_DIGITS] = {open[0] - '0', open[1] - '0', open[0] - '0', open[1] - '0',
                                         open[0] - '0', open[1] - '0'},
            len = 0;
        for (const card_rule &r : classic_rules)
            if (rule_takes(r, digits))
                len = r.shortest;
        ASSERT_NE(len, 0) << open;
        std::string head;
        for (int i = 0; i < len - 1; i++)
            head += open[i % 2];
        std::string number = luhn_complete(head);
        bool breaks = number.back() != open[(len - 1) % 2];
        SCOPED_TRACE(number);
        Capture fresh;
        fresh.attach();
        load(number);
        luhn_check(test_scan(), len, 0);
        EXPECT_EQ(fresh.text() != "", breaks);
        reported[len] += breaks;
    }
    for (int len = MIN_REPORTED_LENGTH; len <= 16; len++)
        EXPECT_GT(reported[len], 0) << "no alternating number of " << len << " digits is reported";
    EXPECT_EQ(luhn_complete("37373737373737"), "373737373737374");

    for (const card_rule &r : classic_rules) {
        std::string open = std::to_string(r.ranges[0].lo);
        for (int n : {7, 8}) {
            std::string head = open + std::string((size_t)n, '9');
            for (int i = 0; (int)head.size() < r.shortest - 1; i++)
                head += (char)('1' + i % 3);
            std::string number = luhn_complete(head);
            SCOPED_TRACE(number);
            Capture fresh;
            fresh.attach();
            load(number);
            luhn_check(test_scan(), r.shortest, 0);
            EXPECT_EQ(fresh.text(), n == 7 ? "f\t" + std::string(r.type) + "\t" + number + "\n" : "");
        }
    }
}

// A Luhn-valid number of the given length that starts with prefix and has
// no long runs or alternation of its own.
std::string card(const std::string &prefix, size_t len)
{
    std::string d = prefix;
    for (int i = 1; d.size() < len - 1; i++)
        d += (char)('0' + (i * 7 + 3) % 10);
    return luhn_complete(d);
}

struct BrandCase {
    const char *prefix;
    size_t len;
    const char *type;  // nullptr: not reported
};

TEST_F(Chain, BrandTable)
{
    static const BrandCase cases[] = {
        {"300", 14, "DINERS_CLUB_CARTE_BLANCHE"}, {"305", 14, "DINERS_CLUB_CARTE_BLANCHE"},
        {"380", 14, "DINERS_CLUB_CARTE_BLANCHE"}, {"388", 14, "DINERS_CLUB_CARTE_BLANCHE"},
        {"36", 14, "DINERS_CLUB_CARTE_BLANCHE"},  {"306", 14, nullptr},
        {"389", 14, nullptr},                     {"37", 14, nullptr},
        {"34", 15, "AMEX"},                       {"37", 15, "AMEX"},
        {"35", 15, nullptr},                      {"34", 16, nullptr},
        {"2014", 15, "ENROUTE"},                  {"2149", 15, "ENROUTE"},
        {"2015", 15, nullptr},                    {"2148", 15, nullptr},
        {"2131", 15, "JCB"},                      {"1800", 15, "JCB"},
        {"3528", 15, "JCB"},                      {"3529", 15, "JCB"},
        {"2131", 16, nullptr},                    {"1800", 16, nullptr},
        {"3088", 16, "JCB"},                      {"3096", 16, "JCB"},
        {"3112", 16, "JCB"},                      {"3158", 16, "JCB"},
        {"3337", 16, "JCB"},                      {"3528", 16, "JCB"},
        {"3529", 16, "JCB"},                      {"3088", 15, nullptr},
        {"3530", 16, nullptr},                    {"6011", 16, "DISCOVER"},
        {"6012", 16, nullptr},                    {"6011", 15, nullptr},
        {"4", 16, "VISA"},                        {"4", 15, nullptr},
        {"4", 14, nullptr},                       {"4", 13, nullptr},
        {"51", 16, "MASTERCARD"},                 {"55", 16, "MASTERCARD"},
        {"50", 16, nullptr},                      {"56", 16, nullptr},
        {"52", 15, nullptr},                      {"7", 16, nullptr},
    };
    for (const BrandCase &c : cases) {
        std::string digits = card(c.prefix, c.len);
        SCOPED_TRACE(digits);
        Capture fresh;
        fresh.attach();
        load(digits);
        EXPECT_EQ(process_prefix(test_scan(), (int)c.len, 9), 0);
        std::string want = c.type ? "f\t" + std::string(c.type) + "\t" + digits + "\n" : "";
        EXPECT_EQ(fresh.text(), want);
    }
}

// Each named rule reports the numbers of its own type and length, and
// those of no other.
TEST_F(Chain, EachRuleOnItsOwn)
{
    static const struct {
        void (*check)(scan_state_t &, long long);
        const char *type, *open;
        size_t len;
    } rules[] = {
        {check_diners_club_cb_14, "DINERS_CLUB_CARTE_BLANCHE", "381", 14},
        {check_jcb_15, "JCB", "1800", 15},
        {check_enroute_15, "ENROUTE", "2149", 15},
        {check_amex_15, "AMEX", "34", 15},
        {check_jcb_16, "JCB", "3337", 16},
        {check_discover_16, "DISCOVER", "6011", 16},
        {check_visa_16, "VISA", "4", 16},
        {check_mastercard_16, "MASTERCARD", "54", 16},
    };
    for (const auto &rule : rules)
        for (const auto &number : rules) {
            std::string digits = card(number.open, number.len);
            SCOPED_TRACE(std::string(rule.type) + " on " + digits);
            Capture fresh;
            fresh.attach();
            load(digits);
            rule.check(test_scan(), 9);
            EXPECT_EQ(fresh.text(), &rule == &number ? "f\t" + std::string(rule.type) + "\t" + digits + "\n" : "");
        }
}

// The scanner over a file, with byte offsets on.
struct Scan : Chain {
    TempDir dir;
    std::string scan(const std::string &bytes)
    {
        std::string path = dir / "in";
        write_file(path, bytes);
        Capture fresh;
        fresh.attach();
        run_state.file_hit_count = 0;
        run_state.print_byte_offset = 1;
        stat_for_scan(path);
        EXPECT_EQ(tarvik(path.c_str()), 0);
        // Name the file "f" in what comes back, whatever the temp path is.
        return replace_path(fresh.text(), path, "f");
    }
};

TEST_F(Scan, SeparatorsJoinRunsAndBreakingBytesEndThem)
{
    EXPECT_EQ(scan("4000-0566-5566-5556"), "f\tVISA\t4000056655665556\t3\n");
    EXPECT_EQ(scan("x 40000566\r\n55665556 y"), "f\tVISA\t4000056655665556\t4\n");
    EXPECT_EQ(scan(std::string("40000566\0\0" "55665556", 18)), "f\tVISA\t4000056655665556\t2\n");
    EXPECT_EQ(scan("4000 0566 5566 5556 4000.0566.5566.5556"), "");
    EXPECT_EQ(scan("400005665566\xc3\xa9" "5556"), "");
    EXPECT_EQ(run_state.file_count, 5);
}

TEST_F(Scan, Utf16OffsetsCountBytes)
{
    std::string le, be;
    for (char c : std::string("ab 4000056655665556")) {
        le += c;
        le += '\0';
        be += '\0';
        be += c;
    }
    // First digit byte at 6 (LE) or 7 (BE); the offset lies 15 bytes on.
    EXPECT_EQ(scan(le), "f\tVISA\t4000056655665556\t21\n");
    EXPECT_EQ(scan(be), "f\tVISA\t4000056655665556\t22\n");
}

TEST_F(Scan, WindowSlidesPastALeadingDigit)
{
    // 17 digits: the 16 after the 0 are tested at the slide, with their own offset.
    EXPECT_EQ(scan("ab04000056655665556"), "f\tVISA\t4000056655665556\t3\n");
    // A 15-digit number right after another digit is never tested alone.
    EXPECT_EQ(scan("9378282246310005"), "");
    // A growing run is tested at every length: JCB at 15 and again at 16.
    EXPECT_EQ(scan("3528123456789004"), "f\tJCB\t352812345678900\t0\nf\tJCB\t3528123456789004\t0\n");
}

TEST_F(Scan, ShorterCandidatesAtASlideCarryShiftedOffsets)
{
    // A run of 19 digits: at its last digit the window holds digits 4 to 19,
    // and the 15-digit head (the AMEX, first digit at byte 3) is tested with
    // the offset 19 - 15 = 4, one byte into the number.
    EXPECT_EQ(scan("111378282246310005" "9"), "f\tAMEX\t378282246310005\t4\n");
}

TEST_F(Scan, RunsCrossChunkBoundaries)
{
    std::string bytes(4090, 'x');
    bytes += "4000056655665556 ";
    bytes += std::string(8190 - bytes.size() - 3, ' ');
    bytes += "378282246310005";
    EXPECT_EQ(scan(bytes), "f\tVISA\t4000056655665556\t4090\nf\tAMEX\t378282246310005\t8187\n");
}

TEST_F(Scan, TwelveDigitsAreNotEnough)
{
    EXPECT_EQ(scan("400005665566 5566"), "");
}

TEST_F(Scan, LimitStopsAfterTheByteThatReachedIt)
{
    run_state.limit_file_results = 2;
    EXPECT_EQ(scan("4000056655665556 378282246310005 6011000990139424"),
              "f\tVISA\t4000056655665556\t0\nf\tAMEX\t378282246310005\t17\n");
    // One byte's checks at a slide may pass the limit: both lines stand.
    run_state.limit_file_results = 1;
    EXPECT_EQ(scan("13528123456789004 6011000990139424"),
              "f\tJCB\t352812345678900\t2\nf\tJCB\t3528123456789004\t1\n");
}

TEST_F(Scan, EmptyReadAndOpenFailure)
{
    std::string empty = dir / "empty";
    write_file(empty, "");
    stat_for_scan(empty);
    EXPECT_EQ(tarvik(empty.c_str()), 0);
    EXPECT_EQ(run_state.file_count, 1);
    EXPECT_EQ(tarvik((dir / "missing").c_str()), -1);
    EXPECT_EQ(run_state.file_count, 1);
}

}  // namespace

namespace {

// The scanner passes over candidates whose first four digits no rule of
// their length takes; that shortcut must agree with the rules exactly,
// in both tables, also where a range of six digits cuts an opening.
TEST_F(Chain, PrefixShortcutMatchesEveryRule)
{
    for (int table = 0; table < ISSUER_TABLES; table++) {
        test_scan().issuers = table;
        for (int len = 13; len <= MAX_REPORTED_LENGTH; len++) {
            for (int p4 = 1000; p4 <= 9999; p4++) {
                for (const char *rest : {"00123456789012345", "99123456789012345"}) {
                    std::string digits = std::to_string(p4) + rest;
                    load(digits.substr(0, (size_t)len));
                    long long before = test_scan().file_hit_count;
                    process_prefix(test_scan(), len, 0);
                    bool reported = test_scan().file_hit_count > before;
                    bool allowed = len >= MIN_REPORTED_LENGTH &&
                                   lengths_by_leading4[table].of[p4] >> (len - MIN_REPORTED_LENGTH) & 1;
                    ASSERT_EQ(reported, allowed) << issuer_tables[table].name << ", " << len << " digits from " << p4;
                }
            }
        }
    }
    test_scan().issuers = ISSUERS_CLASSIC;
}

}  // namespace
