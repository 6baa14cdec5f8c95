// The detection chain: Luhn gate, repetition filters, brand rules, and the
// scanner's offering of candidates, each judged by the lines it writes.
#include <gtest/gtest.h>

#include <string.h>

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
        run_state.logfilefd = log.f;
        run_state.currfilename = "f";
    }
    void TearDown() override { reset_state(); }

    void load(const std::string &digits)
    {
        for (size_t i = 0; i < digits.size(); i++)
            run_state.cardbuf[i] = digits[i] - '0';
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
        run_state.logfilefd = fresh.f;
        load(c.digits);
        EXPECT_EQ(luhn_check((int)strlen(c.digits), 0), c.result);
        EXPECT_EQ(fresh.text(), c.line);
        memset(run_state.cardbuf, 0, sizeof run_state.cardbuf);
    }
}

TEST_F(Chain, LuhnRemainderOfAFailingSum)
{
    // Doubled: 1*2=2, 5*2=10-9=1, 9*2=18-9=9 ... this one sums to 36.
    load("4000000000000032");
    EXPECT_EQ(luhn_check(16, 0), 6);
}

TEST_F(Chain, RepetitionFiltersOnTheirOwn)
{
    load("7777777123456789");
    EXPECT_EQ(has_repeating_digits(run_state.cardbuf, 16), 1);
    load("7777771234567890");
    EXPECT_EQ(has_repeating_digits(run_state.cardbuf, 16), 0);
    load("1288888888345678");
    EXPECT_EQ(has_repeating_digits(run_state.cardbuf, 16), 1);
    load("1288888883456789");
    EXPECT_EQ(has_repeating_digits(run_state.cardbuf, 16), 0);
    load("1313131313131313");
    EXPECT_EQ(is_same_repeating_digits(run_state.cardbuf, 16), 1);
    EXPECT_EQ(is_same_repeating_digits(run_state.cardbuf, 15), 1);
    load("1313131313131314");
    EXPECT_EQ(is_same_repeating_digits(run_state.cardbuf, 16), 0);
    EXPECT_EQ(is_same_repeating_digits(run_state.cardbuf, 15), 1);
}

// A Luhn-valid number of the given length that starts with prefix and has
// no long runs or alternation of its own.
std::string card(const std::string &prefix, size_t len)
{
    std::string d = prefix;
    for (int i = 1; d.size() < len - 1; i++)
        d += (char)('0' + (i * 7 + 3) % 10);
    for (char c = '0'; c <= '9'; c++) {
        std::string t = d + c;
        int sum = 0;
        for (size_t i = 0; i < t.size(); i++) {
            int v = t[t.size() - 1 - i] - '0';
            if (i % 2) {
                v *= 2;
                if (v > 9)
                    v -= 9;
            }
            sum += v;
        }
        if (sum % 10 == 0)
            return t;
    }
    return "";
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
        run_state.logfilefd = fresh.f;
        load(digits);
        EXPECT_EQ(process_prefix((int)c.len, 9), 0);
        std::string want = c.type ? "f\t" + std::string(c.type) + "\t" + digits + "\n" : "";
        EXPECT_EQ(fresh.text(), want);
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
        run_state.logfilefd = fresh.f;
        run_state.file_hit_count = 0;
        run_state.print_byte_offset = 1;
        EXPECT_EQ(tarvik(path.c_str()), 0);
        std::string text = fresh.text();
        // Name the file "f" in what comes back, whatever the temp path is.
        std::string out;
        for (size_t pos = 0; pos < text.size();) {
            size_t nl = text.find('\n', pos);
            std::string ln = text.substr(pos, nl - pos);
            out += "f" + ln.substr(path.size()) + "\n";
            pos = nl + 1;
        }
        return out;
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
    EXPECT_EQ(tarvik(empty.c_str()), 0);
    EXPECT_EQ(run_state.file_count, 1);
    EXPECT_EQ(tarvik((dir / "missing").c_str()), -1);
    EXPECT_EQ(run_state.file_count, 1);
}

}  // namespace

namespace {

// The scanner passes over candidates whose first four digits no rule of
// their length takes; that shortcut must agree with the rules exactly.
TEST_F(Chain, PrefixShortcutMatchesEveryRule)
{
    for (int len = 13; len <= 16; len++) {
        for (int p4 = 1000; p4 <= 9999; p4++) {
            Capture fresh;
            run_state.logfilefd = fresh.f;
            std::string digits = std::to_string(p4) + "123456789012";
            load(digits.substr(0, (size_t)len));
            process_prefix(len, 0);
            bool reported = !fresh.text().empty();
            bool allowed = len >= MIN_REPORTED_LENGTH && lengths_by_leading4.of[p4] >> (len - MIN_REPORTED_LENGTH) & 1;
            ASSERT_EQ(reported, allowed) << len << " digits from " << p4;
        }
    }
}

}  // namespace
