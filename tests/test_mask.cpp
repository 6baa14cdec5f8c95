// --mask with every other option: the same output as without it, but for
// the numbers of the result lines, of which only the first six and the
// last four digits are written; no 13 digits of a number found reach the
// log or standard output.
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <set>

#include "helpers.h"

namespace {

const std::string samples = TARVIK_SAMPLES;

std::string masked(const std::string &number)
{
    return number.substr(0, 6) + std::string(number.size() - 10, '*') + number.substr(number.size() - 4);
}

bool is_number(const std::string &field)
{
    return field.size() >= 14 && field.size() <= 16 && field.find_first_not_of("0123456789") == std::string::npos;
}

// Every tab-separated field of text that is a number of 14 to 16 digits,
// passed to f; the text with what f gives in their place.
template <typename F> std::string each_number(const std::string &text, F f)
{
    std::string out;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find_first_of("\t\n", at);
        if (end == std::string::npos)
            end = text.size();
        std::string field = text.substr(at, end - at);
        out += is_number(field) ? f(field) : field;
        if (end < text.size())
            out += text[end];
        at = end + 1;
    }
    return out;
}

// Standard output without the status line's redraws, whose clock moves,
// and with the banner's and the summary's clocks masked.
std::string steady(const std::string &out)
{
    static const std::regex redraw(" *\r\\[[0-9]{2}:[0-9]{2}:[0-9]{2} File: [^\r]* - Processed: [0-9]+MB\\]\r");
    return mask_clock_and_seconds(std::regex_replace(out, redraw, ""));
}

// Numbers of 14, 15 and 16 digits keep their length.
TEST(Mask, NumbersOfTheResultLinesAreMasked)
{
    std::string f = samples + "/plain.txt";
    RunResult r = run_tarvik({"--mask", "-b", f});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string want;
    for (const char *line : {"VISA\t400005******5556\t26", "MASTERCARD\t542523******9903\t68",
                             "AMEX\t378282*****0005\t111", "DISCOVER\t601100******9424\t138",
                             "DINERS_CLUB_CARTE_BLANCHE\t305693****5904\t163", "JCB\t352912******9011\t186"})
        want += f + "\t" + line + "\n";
    EXPECT_EQ(mask_clock(r.out), banner_text() + want + summary_text(1, 6));
}

TEST(Mask, EveryOptionCombination)
{
    TempDir dir;
    const std::string t = dir / "t", log = dir / "log";
    ASSERT_EQ(mkdir(t.c_str(), 0755), 0);
    for (const char *name : {"plain.txt", "track.txt", "utf16le.txt", "split.txt"})
        write_file(t + "/" + name, read_file(samples + "/" + name));
    // Inside longer runs, and a file to decompress.
    write_file(t + "/runs.txt", "x 9" + visa + "1 y 1" + std::string("378282246310005") + "2 z\n");
    ASSERT_EQ(system(("gzip -c " + samples + "/plain.txt >" + t + "/plain.gz").c_str()), 0);

    std::set<std::string> found;
    long runs = 0;
    const std::vector<std::vector<std::string>> outputs = {{}, {"-o", log, "-c"}, {"-o", log, "-s"}};
    const std::vector<std::vector<std::string>> tracks = {{"-T"}, {"-t", "1"}, {"-t", "2"}};
    for (int bits = 0; bits < 64; bits++) {
        for (size_t o = 0; o < outputs.size(); o++) {
            std::vector<std::string> args = outputs[o];
            const char *flags[] = {"-b", "-e", "-j", "-f", nullptr, "--decompress"};
            for (int k = 0; k < 6; k++) {
                if (!(bits >> k & 1))
                    continue;
                if (flags[k])
                    args.push_back(flags[k]);
                else  // each track test in turn
                    args.insert(args.end(), tracks[(bits + o) % 3].begin(), tracks[(bits + o) % 3].end());
            }
            for (bool limit : {false, true}) {
                std::vector<std::string> a = args;
                if (limit)
                    a.insert(a.end(), {"-l", "1"});
                a.push_back(t);
                std::string shown;
                for (const std::string &w : a)
                    shown += " " + w;
                SCOPED_TRACE("tarvik" + shown);

                unlink(log.c_str());
                RunOptions one;
                one.env = {"TARVIK_THREADS=1"};
                RunResult plain = run_tarvik(a, one);
                std::string plain_log = read_file(log);
                ASSERT_EQ(plain.status, 0);
                each_number(plain_log + plain.out, [&](const std::string &n) { return *found.insert(n).first; });

                a.insert(a.begin(), "--mask");
                for (const char *threads : {"TARVIK_THREADS=1", "TARVIK_THREADS=4"}) {
                    SCOPED_TRACE(threads);
                    unlink(log.c_str());
                    RunOptions opt;
                    opt.env = {threads};
                    RunResult m = run_tarvik(a, opt);
                    std::string m_log = read_file(log);
                    runs++;
                    EXPECT_EQ(m.status, plain.status);
                    EXPECT_EQ(m.err, plain.err);
                    EXPECT_EQ(m_log, each_number(plain_log, masked));
                    EXPECT_EQ(steady(m.out), steady(each_number(plain.out, masked)));
                    for (const std::string &n : found)
                        for (size_t i = 0; i + 13 <= n.size(); i++) {
                            std::string part = n.substr(i, 13);
                            ASSERT_EQ((m_log + m.out).find(part), std::string::npos) << part << " of " << n;
                        }
                }
            }
        }
    }
    // Numbers of every length, inside longer runs and in an archive among them.
    EXPECT_EQ(found.size(), 10u);
    EXPECT_TRUE(found.count(visa) && found.count("378282246310005") && found.count("30569309025904"));
    EXPECT_EQ(runs, 768);
}

}  // namespace
