// tarvik-report's reading of result lines and what it shows of a text.
#include <gtest/gtest.h>

#include <string>

#include "tarvik-report/line.h"
#include "tarvik-report/text.h"

namespace {

// Feeds the line reader and the text display of tarvik-report tables of literal inputs and
// compares what comes back with the answer written beside each. Lines are joined from fields by
// cols, and path_of makes a path of an exact length, so that a case can put the 511-character cut
// wherever it wants. parse_line returns null for a line it accepts and otherwise the reason for
// refusing it, so the tests look at that first and at the filled log_line_t after. The display
// tests run text through show, mostly by way of shown, and check which digits are starred and
// which bytes are written out as escapes. Tests share only constants, so their order does not
// matter.
const std::string card = "4000056655665556";
// These have the shape of ctime text without its newline. t2 has a day padded with a space and t3
// a negative year, so the reader may rely neither on single spaces nor on a four-digit year.
const std::string t1 = "Tue Dec 22 01:53:39 2026", t2 = "Wed Jan  7 09:05:00 1970", t3 = "Thu Jan  1 00:00:00 -1";

std::string cols(std::initializer_list<std::string> fields)
{
    std::string s;
    // A flag decides about the tab, not whether s is empty: with an empty first field, as in the
    // "no path" case, s is still empty at the second field and the leading tab would be lost.
    bool first = true;
    for (const std::string &f : fields) {
        if (!first)
            s += '\t';
        s += f;
        first = false;
    }
    return s;
}

// A path of n characters ending in the given tail.
std::string path_of(size_t n, const std::string &tail = "")
{
    // n must be at least the length of tail, or the unsigned subtraction wraps round and the
    // string constructor throws. With n 511 and the three characters of "\x0" as tail, 508 letters
    // come first.
    return std::string(n - tail.size(), 'd') + tail;
}

struct LineCase {
    const char *form;
    std::string line;
    std::string path, type;
    // 0 where the line gives no whole number: it is masked, cut short, or the line has only a
    // path.
    uint64_t number;
    // 1 when path, type and number, with the tabs between them, come to 511 characters, and 0 when
    // they are shorter.
    int cut;
    track_mark mark;
};

TEST(ReportLine, EveryFormTarvikWrites)
{
    const std::string p = "/srv/a b.txt";
    // The backslashes are doubled for the compiler, so the text holds a backslash and a t, not a
    // tab. The expected path is this same text: parse_line hands escapes back undecoded.
    const std::string esc = "dir/we\\tird\\\\name\\n\\x1b[2J\\x7f.txt";
    const std::string c1 = "C1\\xc2\\x9b.txt";
    // The lengths of the cut cases are exact. 488 + 1 + 4 + 1 + 16 is 510, a whole line; with a
    // path of 489 the sum is 511 and the number counts as cut although its 16 digits are there,
    // since the length alone cannot tell. 507 + 1 + 3 ends inside the type, so the expected type
    // is empty rather than "VIS". Fields after the cut are still read, which is how a cut line can
    // keep its TRACK_1 mark. A change to a type or number here needs its path length worked out
    // again.
    const LineCase cases[] = {
        {"plain", cols({p, "VISA", card}), p, "VISA", 4000056655665556ULL, 0, MARK_NONE},
        {"-b", cols({p, "AMEX", "378282246310005", "5000000000"}), p, "AMEX", 378282246310005ULL, 0, MARK_NONE},
        {"-j", cols({p, "VISA", card, t1, t2, t3}), p, "VISA", 4000056655665556ULL, 0, MARK_NONE},
        {"-e", cols({p, "VISA", card, "1700000000", "0", "-5"}), p, "VISA", 4000056655665556ULL, 0, MARK_NONE},
        {"-j -e", cols({p, "VISA", card, t1, t1, t1, "1", "2", "3"}), p, "VISA", 4000056655665556ULL, 0, MARK_NONE},
        {"-b -j -e -T", cols({p, "MASTERCARD", "5204740009900014", "57", t1, t2, t3, "1", "2", "3", "TRACK_2"}), p,
         "MASTERCARD", 5204740009900014ULL, 0, MARK_TRACK_2},
        {"-t 1", cols({p, "VISA", "4917484589897107", "TRACK_1"}), p, "VISA", 4917484589897107ULL, 0, MARK_TRACK_1},
        {"-e -T", cols({p, "VISA", card, "1", "2", "3", "TRACK_1"}), p, "VISA", 4000056655665556ULL, 0, MARK_TRACK_1},
        {"-j with no time texts", cols({p, "VISA", card, "", "", ""}), p, "VISA", 4000056655665556ULL, 0, MARK_NONE},
        {"a 14-digit type", cols({p, "DINERS_CLUB_CARTE_BLANCHE", "30569309025904"}), p,
         "DINERS_CLUB_CARTE_BLANCHE", 30569309025904ULL, 0, MARK_NONE},
        {"19 digits", cols({p, "NEWCARD", "6200000000000000005"}), p, "NEWCARD", 6200000000000000005ULL, 0,
         MARK_NONE},
        {"12 digits", cols({p, "MAESTRO", "501800000009"}), p, "MAESTRO", 501800000009ULL, 0, MARK_NONE},
        {"--mask", cols({p, "VISA", "400005******5556", "7"}), p, "VISA", 0, 0, MARK_NONE},
        {"--mask, 19 digits", cols({p, "UNION_PAY2", "620000*********0005", "TRACK_2"}), p, "UNION_PAY2", 0, 0,
         MARK_TRACK_2},
        {"--mask, cut", cols({path_of(495), "VISA", "400005****"}), path_of(495), "VISA", 0, 1, MARK_NONE},
        {"-f", p, p, "", 0, 0, MARK_NONE},
        {"-f -b", cols({p, "24"}), p, "", 0, 0, MARK_NONE},
        {"-f -e", cols({p, "1", "2", "3"}), p, "", 0, 0, MARK_NONE},
        {"-f -j", cols({p, t1, t2, t3}), p, "", 0, 0, MARK_NONE},
        {"-f -T", cols({p, "TRACK_1"}), p, "", 0, 0, MARK_TRACK_1},
        {"-f -b -j -e -T", cols({p, "0", t1, t2, t3, "1", "2", "3", "TRACK_2"}), p, "", 0, 0, MARK_TRACK_2},
        {"escaped path", cols({esc, "VISA", card}), esc, "VISA", 4000056655665556ULL, 0, MARK_NONE},
        {"escaped C1", cols({c1, "VISA", card}), c1, "VISA", 4000056655665556ULL, 0, MARK_NONE},
        {"UTF-8 path", cols({"caf\xc3\xa9", "JCB", "3529123456789011"}), "caf\xc3\xa9", "JCB", 3529123456789011ULL, 0,
         MARK_NONE},
        // The first three fields cut at 511 characters, wherever that falls.
        {"first piece of 510", cols({path_of(488), "VISA", card}), path_of(488), "VISA", 4000056655665556ULL, 0,
         MARK_NONE},
        {"first piece of 511", cols({path_of(489), "VISA", card}), path_of(489), "VISA", 0, 1, MARK_NONE},
        {"cut in the digits", cols({path_of(497), "VISA", "40000566", "7", "TRACK_1"}), path_of(497), "VISA", 0, 1,
         MARK_TRACK_1},
        {"cut after the type's tab", cols({path_of(505), "VISA", "", "1", "2", "3"}), path_of(505), "VISA", 0, 1,
         MARK_NONE},
        {"cut in the type", cols({path_of(507), "VIS", "12"}), path_of(507), "", 0, 1, MARK_NONE},
        {"cut after the path's tab", cols({path_of(510), "", "12"}), path_of(510), "", 0, 1, MARK_NONE},
        {"cut in the path", cols({path_of(511), "12", "1", "2", "3"}), path_of(511), "", 0, 1, MARK_NONE},
        {"cut in an escape", cols({path_of(511, "\\x0"), "TRACK_2"}), path_of(511, "\\x0"), "", 0, 1, MARK_TRACK_2},
        {"cut path alone", path_of(511, "\\"), path_of(511, "\\"), "", 0, 1, MARK_NONE},
    };
    for (const LineCase &c : cases) {
        log_line_t l;
        const char *why = parse_line(c.line.data(), c.line.size(), l);
        EXPECT_EQ(why, nullptr) << c.form << ": " << (why ? why : "");
        // The fields of a refused line are not compared, so a refusal shows as one failure and the
        // loop goes on to the next form.
        if (why)
            continue;
        // Path and type come as a pointer and a length, so they are compared by length and not as
        // terminated strings.
        EXPECT_EQ(std::string(l.path, l.path_len), c.path) << c.form;
        // A line with only a path has no type, and the pointer may then be null.
        EXPECT_EQ(std::string(l.type ? l.type : "", l.type_len), c.type) << c.form;
        EXPECT_EQ(l.kind, LINE_RESULT) << c.form;
        EXPECT_EQ(l.number, c.number) << c.form;
        EXPECT_EQ(l.cut, c.cut) << c.form;
        EXPECT_EQ(l.mark, c.mark) << c.form;
    }
}

// A number whole and masked is known by the same key; the key's text is the
// masked number.
TEST(ReportLine, MaskedNumbersKeepTheirKey)
{
    // The masked form has one star for each hidden digit: 16 digits give 6 + 6 stars + 4, 12
    // digits give 6 + 2 stars + 4, and 19 digits 6 + 9 stars + 4.
    const struct {
        const char *whole, *masked;
    } cases[] = {{"4000056655665556", "400005******5556"}, {"378282246310005", "378282*****0005"},
                 {"501800000009", "501800**0009"}, {"6200000000000000005", "620000*********0005"},
                 {"3000000000000004", "300000******0004"}};
    for (const auto &c : cases) {
        log_line_t whole, masked;
        // The 5 is the length of "/a", a tab, "X" and a tab, and must change with them. The joined
        // line is a temporary that is gone after this statement, so from here on only plain values
        // of the result may be read, no pointer into the line.
        ASSERT_EQ(parse_line(cols({"/a", "X", c.whole}).c_str(), strlen(c.whole) + 5, whole), nullptr) << c.whole;
        ASSERT_EQ(parse_line(cols({"/a", "X", c.masked}).c_str(), strlen(c.masked) + 5, masked), nullptr) << c.masked;
        // Without this, two keys left at 0 would pass the comparison that follows.
        EXPECT_NE(whole.masked, 0u);
        EXPECT_EQ(whole.masked, masked.masked) << c.whole;
        EXPECT_EQ(masked.number, 0u);
        // One character for each digit or star, and one for the terminator that the string
        // comparison needs.
        char text[NUMBER_MAX_DIGITS + 1];
        // The text is made from the key alone, so the key has to carry the number of digits as
        // well as the first six and last four.
        masked_text(whole.masked, text, sizeof text);
        EXPECT_STREQ(text, c.masked);
    }
}

// What tarvik writes on standard output and standard error around its
// results is known for what it is.
TEST(ReportLine, TarviksOtherLines)
{
    // A tab can decide the kind: "tarvik 1.0.9" alone is a summary line, but followed by a tab, a
    // type and a number it is a result whose path happens to be that text. "Files searched ->"
    // without its count is likewise read as a path. SIGKILL is not among the four signals known
    // for a stop, so its line is an ordinary message.
    const struct {
        std::string line;
        line_kind kind;
        uint64_t searched;
        const char *signal;
    } cases[] = {
        {"", LINE_BLANK, 0, ""},
        {"tarvik 1.0.9", LINE_SUMMARY, 0, ""},
        {"Local start time: " + t1, LINE_START, 0, ""},
        {"Files searched ->\t\t1234567", LINE_SEARCHED, 1234567, ""},
        {"Search time (seconds) ->\t12", LINE_SUMMARY, 0, ""},
        {"Credit card matches->\t\t4000056655665556", LINE_SUMMARY, 0, ""},
        {"Track data pattern matches->\t2", LINE_SUMMARY, 0, ""},
        {"Local end time: " + t2, LINE_END, 0, ""},
        {"Local end time: ", LINE_END, 0, ""},
        {"tarvik: search stopped by SIGTERM before it finished", LINE_STOPPED, 0, "SIGTERM"},
        {"tarvik: search stopped by SIGHUP before it finished", LINE_STOPPED, 0, "SIGHUP"},
        {"tarvik: search stopped by SIGQUIT before it finished", LINE_STOPPED, 0, "SIGQUIT"},
        {"tarvik: search stopped by SIGINT before it finished", LINE_STOPPED, 0, "SIGINT"},
        {"tarvik: search stopped by SIGKILL before it finished", LINE_MESSAGE, 0, ""},
        {"proc_dir_list: Can't open dir /srv/x\\tb; errno=13", LINE_MESSAGE, 0, ""},
        {"tarvik: Unable to open file /a for reading; errno=13", LINE_MESSAGE, 0, ""},
        {"We seem to be hitting our log file, so we'll leave this out of the search -> /a", LINE_MESSAGE, 0, ""},
        {"Unable to open logfile /a for writing; errno=2", LINE_MESSAGE, 0, ""},
        {"File /x not found, can't stat", LINE_MESSAGE, 0, ""},
        {"Cannot stat file /x; errno=5", LINE_MESSAGE, 0, ""},
        // Result lines, however like the others they begin.
        {"Files searched ->", LINE_RESULT, 0, ""},
        {"/srv/tarvik: x", LINE_RESULT, 0, ""},
        {"tarvik: x\t24", LINE_RESULT, 0, ""},
        {"tarvik 1.0.9\tVISA\t" + card, LINE_RESULT, 0, ""},
    };
    for (const auto &c : cases) {
        // No field is set here, yet searched and signal are checked for each kind, so they must
        // come out as 0 and empty on lines that carry neither.
        log_line_t l;
        const char *why = parse_line(c.line.data(), c.line.size(), l);
        EXPECT_EQ(why, nullptr) << c.line;
        EXPECT_EQ(l.kind, c.kind) << c.line;
        EXPECT_EQ(l.searched, c.searched) << c.line;
        EXPECT_EQ(std::string(l.signal ? l.signal : "", l.signal_len), c.signal) << c.line;
    }
}

TEST(ReportLine, WhatIsNoResultLine)
{
    const std::string p = "/srv/a.txt";
    // Order and number of fields matter. After the number come an optional offset, three dates,
    // three numeric times and a mark, so "1", "2" leaves a field too many, and dates after numeric
    // times are refused. Numbers run from 12 to 19 digits: 11 are "not a card number", while 20
    // are not taken for a number field. A path of 490 makes 490 + 1 + 4 + 1 + 16 = 512, one past
    // the limit, and one of 500 with the number "1" makes only 507, so the short number is not
    // excused as a cut.
    const struct {
        std::string line;
        const char *why;
    } cases[] = {
        {cols({"", "VISA", card}), "no path"},
        {"Files searched ->\t\t-1", "fields past those of a result line"},
        {cols({p, "VISA"}), "no number after the type"},
        {cols({p, "VISA", "4000x56655665556"}), "no number after the type"},
        {cols({p, "VISA", card + "1234"}), "no number after the type"},
        {cols({p, "VISA", "40000566556"}), "not a card number"},
        {cols({p, "VISA", "400005*****55556"}), "not a card number"},
        {cols({p, "VISA", "40000*******5556"}), "not a card number"},
        {cols({p, "VISA", "400005*******556"}), "not a card number"},
        {cols({p, "VISA", "**********"}), "not a card number"},
        {cols({p, "VISA", "40000566556655655566"}), "no number after the type"},
        {cols({p, "VISA", "0400056655665556"}), "not a card number"},
        {cols({p, "VISA", ""}), "not a card number"},
        {cols({p, "VISA", card, "x"}), "the offset is not a number"},
        {cols({p, "VISA", card, "TRACK_3"}), "the offset is not a number"},
        {cols({p, "VISA", card, "-"}), "the offset is not a number"},
        {cols({p, "VISA", card, "1", "2"}), "fields past those of a result line"},
        {cols({p, "VISA", card, "TRACK_1", "TRACK_1"}), "the offset is not a number"},
        {cols({p, "VISA", card, t1, "Tue Dec 22 1:53:39 2026", t1}), "a file time is not a date"},
        {cols({p, "VISA", card, t1, t1, t1 + "x"}), "a file time is not a date"},
        {cols({p, "VISA", card, "1", "2", "3x"}), "a file time is not a number"},
        {cols({p, "VISA", card, "1", t1, t1, t1, "1", "2"}), "a file time is not a date"},
        {cols({p, "VISA", card, "1", "2", "3", t1, t1, t1}), "a file time is not a date"},
        {cols({p, "visa", card}), "fields past those of a result line"},
        {cols({p, "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}), "more fields than a result line has"},
        {cols({path_of(512), "1"}), "longer than a result line"},
        {cols({path_of(490), "VISA", card}), "longer than a result line"},
        {cols({path_of(500), "VISA", "1", "1"}), "not a card number"},
        {cols({p, "VISA", card, std::string(2040, '1')}), "longer than a result line"},
    };
    for (const auto &c : cases) {
        log_line_t l;
        const char *why = parse_line(c.line.data(), c.line.size(), l);
        // An accepted line gives null, which differs from each expected reason and so fails. The
        // message shows at most 80 characters because some lines are hundreds or thousands long.
        EXPECT_STREQ(why, c.why) << c.line.substr(0, 80);
    }
}

TEST(ReportLine, PathTextHoldsNoControlByte)
{
    // The 11 counts bytes: the written-out escapes take four and two, and the accented letter
    // takes two.
    EXPECT_TRUE(path_text_ok("a\\x1b\\tb \xc3\xa9", 11));
    for (const char *bad : {"a\x1b", "a\rb", "\x7f", "a\nb"})
        EXPECT_FALSE(path_text_ok(bad, strlen(bad))) << bad;
    // Kept out of the loop above because strlen would stop at the zero byte and never hand it
    // over.
    EXPECT_FALSE(path_text_ok("a\0b", 3));
}

std::string shown(const std::string &s, show_mode mode = SHOW_TERMINAL)
{
    std::string out;
    show(out, s, mode);
    return out;
}

// Every form a number could take in a name, and names that must stay as
// they are.
TEST(ReportShow, NumbersInAnyFormKeepTheirFirstSixAndLastFourDigits)
{
    // Four digits in twelve bytes. With the twelve ASCII digits added in the table the run has 16
    // digits, so the masking must count characters, not bytes.
    const std::string fw = "\xef\xbc\x94\xef\xbc\x90\xef\xbc\x90\xef\xbc\x90";  // ４０００ full-width
    const std::string ar = "\xd9\xa4\xd9\xa0\xd9\xa0\xd9\xa0";  // ٤٠٠٠ Arabic-Indic
    const std::string nbsp = "\xc2\xa0", ideo = "\xe3\x80\x80", dash = "\xe2\x80\x93";
    // A run is masked from 13 digits on, counted across separators and escapes, which stay in
    // place. "IMG_20261223_1030" has 8 + 4 = 12 digits and stays, while "_103015" makes 14, so the
    // 4 in the middle become stars on both sides of the underscore. In the row with superscripts
    // the run has 4 + 3 + 7 = 14 digits: the first six end at the second superscript, and the
    // third is starred with 4, 5 and 6. The digits inside an escape such as \x00 are not counted.
    const struct {
        std::string in, out;
    } cases[] = {
        {"4000056655665556", "400005******5556"},
        {"378282246310005", "378282*****0005"},
        {"4222222222222", "422222***2222"},
        {"422222222222", "422222222222"},
        {"12345678901234567890", "123456**********7890"},
        {"a4000056655665556.txt", "a400005******5556.txt"},
        {"x4000056655665556y5425233430109903", "x400005******5556y542523******9903"},
        // What tarvik passes over, as it is in a name and as it is escaped.
        {"4000-0566-5566-5556", "4000-05**-****-5556"},
        {"-4000--0566--5566--5556-", "-4000--05**--****--5556-"},
        {"4000056655\\n665556", "400005****\\n**5556"},
        {"4000056655\\r\\n665556", "400005****\\r\\n**5556"},
        {"4000\\x000566\\x005566\\x005556", "4000\\x0005**\\x00****\\x005556"},
        {"40000566\\t55665556", "400005**\\t****5556"},
        {"4000\\\\0566\\\\5566\\\\5556", "4000\\\\05**\\\\****\\\\5556"},
        // Punctuation and spaces of any kind, any number of them.
        {"4000 0566 5566 5556", "4000 05** **** 5556"},
        {"4000.0566.5566.5556", "4000.05**.****.5556"},
        {"4000,0566,5566,5556", "4000,05**,****,5556"},
        {"4000_0566_5566_5556", "4000_05**_****_5556"},
        {"4000/0566/5566/5556", "4000/05**/****/5556"},
        {"(4000) 0566+5566=5556!", "(4000) 05**+****=5556!"},
        {"4000  /  0566 -- 5566 ... 5556", "4000  /  05** -- **** ... 5556"},
        {"4000" + nbsp + "0566" + ideo + "5566" + dash + "5556", "4000" + nbsp + "05**" + ideo + "****" + dash + "5556"},
        {"4000\x1b" "056655665556", "4000\\x1b05******5556"},
        {"4000\xff" "056655665556", "4000\\xff05******5556"},
        // Digits of other scripts count as digits.
        {fw + "056655665556", fw + "05******5556"},
        {ar + "056655665556", ar + "05******5556"},
        {"4000\xc2\xb9\xc2\xb2\xc2\xb3" "4567890", "4000\xc2\xb9\xc2\xb2****7890"},
        // Letters end a run: dates, versions and short ids stay.
        {"4000x0566x5566x5556", "4000x0566x5566x5556"},
        {"4000\xc3\xa9" "0566\xc3\xa9" "5566\xc3\xa9" "5556", "4000\xc3\xa9" "0566\xc3\xa9" "5566\xc3\xa9" "5556"},
        {"2026-12-23 report", "2026-12-23 report"},
        {"/srv/app-1.2.3/2026-12-23/order_12345.csv", "/srv/app-1.2.3/2026-12-23/order_12345.csv"},
        {"/var/log/2026/12/23/app.log", "/var/log/2026/12/23/app.log"},
        {"IMG_20261223_1030.jpg", "IMG_20261223_1030.jpg"},
        {"IMG_20261223_103015.jpg", "IMG_202612**_**3015.jpg"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(shown(c.in), c.out) << c.in;
        // The same answer serves for both modes because none of these texts holds a character that
        // HTML needs escaped.
        EXPECT_EQ(shown(c.in, SHOW_HTML), c.out) << c.in;
    }
}

// Where the text was cut, or goes on in other texts, its last run may be
// longer than it shows.
TEST(ReportShow, ARunAtAnEndThatGoesOnIsMaskedMore)
{
    // With END_CUT a last run of more than six digits is starred whole: 7 digits give 7 stars, 6
    // stay. With END_CONTINUED the first six stay and the rest are starred, the last four too, as
    // they may not be the run's real end: 20261223 becomes 202612**. A separator or a half-written
    // escape at the end does not close the run, but a letter does, and runs before the last are
    // masked as usual.
    const struct {
        std::string in;
        text_end end;
        std::string out;
    } cases[] = {
        {"d/400005665566", END_CUT, "d/************"},
        {"d/4000056", END_CUT, "d/*******"},
        {"d/400005", END_CUT, "d/400005"},
        {"d/4000056-", END_CUT, "d/*******-"},
        {"d/4000056\\", END_CUT, "d/*******\\"},
        {"d/4000056\\x", END_CUT, "d/*******\\x"},
        {"d/4000056\\x0", END_CUT, "d/*******\\x0"},
        {"d/4000056x", END_CUT, "d/4000056x"},
        {"d/4000056655665556", END_CUT, "d/****************"},
        {"4000056655665556/d/40", END_CUT, "400005******5556/d/40"},
        {"d/400005665566", END_WHOLE, "d/400005665566"},
        {"/logs/2026/12/23", END_CONTINUED, "/logs/2026/12/**"},
        {"/logs/123456", END_CONTINUED, "/logs/123456"},
        {"/logs/2026/12/app", END_CONTINUED, "/logs/2026/12/app"},
        {"/d/4000056655665556", END_CONTINUED, "/d/400005**********"},
    };
    for (const auto &c : cases) {
        std::string out;
        show(out, c.in, SHOW_TERMINAL, c.end);
        EXPECT_EQ(out, c.out) << c.in;
    }

    // A part shows what the whole shows there, never more.
    const std::string path = "/d/4000/0566/5566/5556";
    // from and to are byte offsets, to being one past the last. Bytes 8 to 12 hold "0566", which
    // alone would be far too short to mask; it shows as "05**" because the run is judged over the
    // whole path.
    const struct {
        size_t from, to;
        std::string out;
    } parts[] = {{8, 12, "05**"}, {13, 17, "****"}, {18, 22, "5556"}, {0, 22, "/d/4000/05**/****/5556"}};
    for (const auto &c : parts) {
        std::string out;
        show_part(out, path.data(), path.size(), c.from, c.to, SHOW_TERMINAL);
        EXPECT_EQ(out, c.out) << c.from;
    }

    // True when the first digit is reached across nothing but separators and escapes, so that a
    // run from an earlier text could go on here. The third text is an escaped zero byte followed
    // by 1.
    for (const char *yes : {"1", "-_ 2.txt", "\\x001", "\xef\xbc\x91"})
        EXPECT_TRUE(starts_run(yes, strlen(yes))) << yes;
    // A letter before the first digit, ASCII or not, rules it out, and so does having no digit at
    // all.
    for (const char *no : {"", "a1", "-x1", "\xc3\xa9" "1", "--"})
        EXPECT_FALSE(starts_run(no, strlen(no))) << no;
}

TEST(ReportShow, NothingThatDrivesATerminalOrLeavesHtml)
{
    // Bytes that are not valid UTF-8 are written out one by one: an overlong form, a surrogate, a
    // sequence that breaks off, a value above U+10FFFF. The right-to-left override is valid UTF-8
    // but is written out too, since it would reorder what the reader sees. A backslash already in
    // the text is not doubled, so an escaped path is not escaped twice.
    const struct {
        // Some literals are split after a hex escape because the escape takes in as many hex
        // digits as follow: "\x9b" joined to "31m" would be read as one larger number.
        std::string in, terminal, html;
    } cases[] = {
        {"\x1b[2J\x07", "\\x1b[2J\\x07", "\\x1b[2J\\x07"},
        {std::string("a\0b\x7f", 4), "a\\x00b\\x7f", "a\\x00b\\x7f"},
        {"\xc2\x9b" "31m", "\\xc2\\x9b31m", "\\xc2\\x9b31m"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xb3", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xb3",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xb3"},
        {"\xff\xc0\xaf", "\\xff\\xc0\\xaf", "\\xff\\xc0\\xaf"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"},
        {"\xe2\x82", "\\xe2\\x82", "\\xe2\\x82"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\\xf4\\x90\\x80\\x80"},
        {"abc\xe2\x80\xae" "txt.exe", "abc\\xe2\\x80\\xaetxt.exe", "abc\\xe2\\x80\\xaetxt.exe"},
        {"<script>x='1'&\"</script>", "<script>x='1'&\"</script>",
         "&lt;script&gt;x=&#39;1&#39;&amp;&quot;&lt;/script&gt;"},
        {"a\\tb\\\\", "a\\tb\\\\", "a\\tb\\\\"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(shown(c.in), c.terminal);
        EXPECT_EQ(shown(c.in, SHOW_HTML), c.html);
    }
    // Six characters in nine bytes: the width counts the accented letter and the euro sign as one
    // each.
    EXPECT_EQ(shown_width(shown("caf\xc3\xa9 \xe2\x82\xac")), 6u);
}

}  // namespace
