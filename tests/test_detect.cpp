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
#include "base/run_state.h"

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
        {"4", 19, nullptr},                       {"6011", 17, nullptr},
        {"3528", 18, nullptr},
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

// --issuers=current: every range at both ends and one past each end, at
// the rule's shortest and longest length, and at lengths it does not have.
TEST_F(Chain, CurrentBrandTable)
{
    static const struct {
        const char *prefix;
        std::vector<size_t> lengths;
        const char *type;  // nullptr: not reported
    } cases[] = {
        {"4", {16, 19}, "VISA"},           {"4", {14, 15, 17, 18}, nullptr},
        {"51", {16}, "MASTERCARD"},        {"55", {16}, "MASTERCARD"},
        {"50", {16}, nullptr},             {"56", {16}, nullptr},
        {"2221", {16}, "MASTERCARD"},      {"2720", {16}, "MASTERCARD"},
        {"2220", {16}, nullptr},           {"2721", {16}, nullptr},
        {"2221", {15, 17, 19}, nullptr},   {"34", {15}, "AMEX"},
        {"37", {15}, "AMEX"},              {"33", {15}, nullptr},
        {"35", {15}, nullptr},             {"34", {14, 16}, nullptr},
        {"6011", {16, 19}, "DISCOVER"},    {"6010", {16}, nullptr},
        {"6012", {16}, nullptr},           {"6011", {15}, nullptr},
        {"622126", {16, 19}, "DISCOVER"},  {"622925", {16, 19}, "DISCOVER"},
        {"622125", {16, 19}, "UNIONPAY"},  {"622926", {16, 19}, "UNIONPAY"},
        {"644", {16, 19}, "DISCOVER"},     {"649", {16, 19}, "DISCOVER"},
        {"643", {16}, nullptr},            {"65", {16, 19}, "DISCOVER"},
        {"66", {16}, nullptr},             {"62", {16, 19}, "UNIONPAY"},
        {"61", {16}, nullptr},             {"63", {16}, nullptr},
        {"62", {15}, nullptr},             {"3528", {16, 19}, "JCB"},
        {"3589", {16, 19}, "JCB"},         {"3527", {16}, nullptr},
        {"3590", {16}, nullptr},           {"3528", {15}, nullptr},
        {"300", {14, 19}, "DINERS_CLUB"},  {"305", {14, 19}, "DINERS_CLUB"},
        {"299", {14}, nullptr},            {"306", {14}, nullptr},
        {"3095", {14, 19}, "DINERS_CLUB"}, {"3094", {14}, nullptr},
        {"3096", {14}, nullptr},           {"36", {14, 19}, "DINERS_CLUB"},
        {"35", {14}, nullptr},             {"37", {14}, nullptr},
        {"38", {14, 19}, "DINERS_CLUB"},   {"39", {14, 19}, "DINERS_CLUB"},
        {"40", {14}, nullptr},             {"5018", {16, 19}, "MAESTRO"},
        {"5017", {16}, nullptr},           {"5019", {16}, nullptr},
        {"5020", {16, 19}, "MAESTRO"},     {"5021", {16}, nullptr},
        {"5038", {16, 19}, "MAESTRO"},     {"5037", {16}, nullptr},
        {"5039", {16}, nullptr},           {"5893", {16, 19}, "MAESTRO"},
        {"5892", {16}, nullptr},           {"5894", {16}, nullptr},
        {"6304", {16, 19}, "MAESTRO"},     {"6303", {16}, nullptr},
        {"6305", {16}, nullptr},           {"6759", {16, 19}, "MAESTRO"},
        {"6758", {16}, nullptr},           {"6760", {16}, nullptr},
        {"6761", {16, 19}, "MAESTRO"},     {"6763", {16, 19}, "MAESTRO"},
        {"6764", {16}, nullptr},           {"5018", {15}, nullptr},
        {"2200", {16, 19}, "MIR"},         {"2204", {16, 19}, "MIR"},
        {"2199", {16}, nullptr},           {"2205", {16}, nullptr},
        {"2200", {15}, nullptr},           {"300", {13}, nullptr},
    };
    test_scan().issuers = ISSUERS_CURRENT;
    for (const auto &c : cases)
        for (size_t len : c.lengths) {
            std::string digits = card(c.prefix, len);
            SCOPED_TRACE(digits);
            Capture fresh;
            fresh.attach();
            load(digits);
            EXPECT_EQ(luhn_check(test_scan(), (int)len, 9), 0);
            EXPECT_EQ(fresh.text(), c.type ? "f\t" + std::string(c.type) + "\t" + digits + "\n" : "");
        }
    test_scan().issuers = ISSUERS_CLASSIC;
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
        run_scan().file_hit_count = 0;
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

// --issuers=current gathering runs: the window is 19 digits, so a number
// that does not begin its run is tried only with 18 digits after its first.
TEST_F(Scan, CurrentWindowOfNineteen)
{
    run_state.issuers = ISSUERS_CURRENT;
    const std::string visa19 = "4991394411771516209";  // none of its first 13 to 18 digits passes Luhn
    EXPECT_EQ(scan("ab " + visa19 + " "), "f\tVISA\t" + visa19 + "\t3\n");
    // A run of 17: no slide yet, and the run begins with 0.
    EXPECT_EQ(scan("ab04000056655665556"), "");
    // A run of 23: at its last digit the window holds digits 5 to 23, and
    // the 16-digit number there has the offset 19 - 16 = 3 bytes into it.
    EXPECT_EQ(scan("1230" "4000056655665556" "123"), "f\tVISA\t4000056655665556\t7\n");
    // The classic rules never see more than 16.
    run_state.issuers = ISSUERS_CLASSIC;
    EXPECT_EQ(scan("ab " + visa19 + " "), "");
}

// --as-written: every layout of every length with every separator, once
// written whole, in UTF-8 and UTF-16 of both byte orders.
TEST_F(Scan, AsWrittenFindsEveryLayoutWithEverySeparator)
{
    const char *const separators[] = {" ", ".", "-", "\xa0", "\xc2\xa0"};
    const struct {
        const char *open, *type_classic, *type_current;
    } by_length[] = {
        {"36", "DINERS_CLUB_CARTE_BLANCHE", "DINERS_CLUB"},  // 14
        {"37", "AMEX", "AMEX"},                              // 15
        {"4", "VISA", "VISA"},                               // 16
        {"65", nullptr, "DISCOVER"},                         // 17
        {"62", nullptr, "UNIONPAY"},                         // 18
        {"4", nullptr, "VISA"},                              // 19
    };
    run_state.as_written = 1;
    for (int table : {ISSUERS_CLASSIC, ISSUERS_CURRENT}) {
        run_state.issuers = table;
        for (size_t len = 14; len <= 19; len++) {
            const auto &l = by_length[len - 14];
            const char *type = table == ISSUERS_CLASSIC ? l.type_classic : l.type_current;
            std::string number = card(l.open, len);
            std::vector<std::string> forms = {number};
            for (const digit_layout &layout : layouts) {
                if (layout.length != (int)len)
                    continue;
                for (const char *sep : separators) {
                    std::string text;
                    for (int k = 0, at = 0; k < MAX_GROUPS && layout.groups[k]; at += layout.groups[k++])
                        text += (k ? sep : "") + number.substr((size_t)at, (size_t)layout.groups[k]);
                    forms.push_back(text);
                }
            }
            for (const std::string &form : forms) {
                SCOPED_TRACE(std::string(issuer_tables[table].name) + ": " + form);
                std::string want = type ? "f\t" + std::string(type) + "\t" + number + "\t6\n" : "";
                EXPECT_EQ(scan("card: " + form + ". "), want);
                if (form.find('\xc2') != std::string::npos)
                    continue;
                std::string le, be;
                for (char c : "card: " + form + ". ") {
                    le += std::string(1, c) + '\0';
                    be += std::string(1, '\0') + c;
                }
                EXPECT_EQ(scan(le), type ? "f\t" + std::string(type) + "\t" + number + "\t12\n" : "");
                EXPECT_EQ(scan(be), type ? "f\t" + std::string(type) + "\t" + number + "\t13\n" : "");
            }
        }
    }
}

// What --as-written does not take, though gathering runs may.
TEST_F(Scan, AsWrittenNearMisses)
{
    static const struct {
        std::string text;
        bool runs;  // found gathering runs
    } misses[] = {
        {"4000-0566 5566 5556", false},        // two separators
        {"4000 0566.5566 5556", false},
        {"4000\xa0" "0566\xc2\xa0" "5566\xa0" "5556", false},
        {"4000  0566 5566 5556", false},       // two spaces
        {"4000 0566 5566  5556", false},
        {"4000--0566--5566--5556", true},
        {"x4000056655665556", true},           // a letter or a digit next to it
        {"4000056655665556x", true},
        {"B4000056655665556^DOE", true},
        {"a4000 0566 5566 5556", false},
        {"4000 0566 5566 5556z", false},
        {"14000056655665556", true},
        {"1 4000 0566 5566 5556", false},      // a group joined before or after
        {"4000 0566 5566 5556 1", false},
        {"4000-0566-5566-5556-12", true},
        {"12.4000.0566.5566.5556", false},
        {"4000 05665 566 5556", false},        // groups of the wrong size
        {"40000 566 5566 5556", false},
        {"4000 0566 55665556", false},
        {"378 2822463 10005", false},
        {"4000 0566\n5566 5556", false},       // on two lines
        {"40000566\r\n55665556", true},
        {"4000056655\n665556", true},
        {std::string("40000566\0" "55665556", 17), true},  // a NUL that is no half of UTF-16
        {"443\n22\n3306\n5432\n6379\n27017\n9200\n", true},  // a column of numbers
        {"fax 374-996-3602\n2026-05-16 09:12", true},
        {"sha256 e3b0c442 4000056655665556c1a2 98fc1c14", true},  // in a hex digest
        {"0x4000056655665556", true},
        {"40000566556655561", true},           // 17 digits, 16 of them a number
        {"4000 0566 5566 5556 7", false},      // 17 digits in 5 groups: none of the classic rules
        // UTF-8's no-break space in UTF-16: two characters.
        {std::string("4\0" "0\0" "0\0" "0\0" "\xc2\0\xa0\0" "0\0" "5\0" "6\0" "6\0" "\xc2\0\xa0\0"
                     "5\0" "5\0" "6\0" "6\0" "\xc2\0\xa0\0" "5\0" "5\0" "5\0" "6\0", 44),
         false},
    };
    for (int as_written : {0, 1}) {
        run_state.as_written = as_written;
        for (const auto &m : misses) {
            SCOPED_TRACE(std::string(as_written ? "as written: " : "runs: ") + m.text);
            std::string found = scan(m.text);
            EXPECT_EQ(found.empty(), as_written || !m.runs) << found;
        }
    }
}

// Written whole, a number is found beside anything but a letter or a
// digit; -b gives its first digit; the track tests look where they always
// do, and the format code after the start sentinel is no letter of a word.
TEST_F(Scan, AsWrittenNumbersWrittenWhole)
{
    run_state.as_written = 1;
    EXPECT_EQ(scan("(4000056655665556)"), "f\tVISA\t4000056655665556\t1\n");
    EXPECT_EQ(scan("card:4000056655665556,378282246310005."),
              "f\tVISA\t4000056655665556\t5\nf\tAMEX\t378282246310005\t22\n");
    EXPECT_EQ(scan("12:30:01 4000056655665556 12/27"), "f\tVISA\t4000056655665556\t9\n");
    EXPECT_EQ(scan("1234 4000056655665556"), "f\tVISA\t4000056655665556\t5\n");
    EXPECT_EQ(scan("4000056655665556.5"), "f\tVISA\t4000056655665556\t0\n");
    run_state.tracksrch = run_state.tracktype1 = run_state.tracktype2 = 1;
    EXPECT_EQ(scan("%B4000056655665556^DOE/JOHN^2612"), "f\tVISA\t4000056655665556\t2\tTRACK_1\n");
    EXPECT_EQ(scan(";4000056655665556=2612101"), "f\tVISA\t4000056655665556\t1\tTRACK_2\n");
    // Grouped, the byte len before the last digit is no 'B': no track 1.
    EXPECT_EQ(scan("%B4000 0566 5566 5556^DOE"), "f\tVISA\t4000056655665556\t2\n");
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
