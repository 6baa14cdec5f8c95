// Track-data marks: the bytes around a number, seen only within its
// 4095-byte chunk. And the live status line of a real run.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "detect/scanner.h"
#include "helpers.h"
#include "base/run_state.h"

namespace {

const std::string visa = "4000056655665556";
const std::string amex = "378282246310005";

struct Track : ::testing::Test {
    TempDir dir;
    void SetUp() override { reset_state(); }
    void TearDown() override { reset_state(); }

    // Lines for bytes, with -b -T, the path cut off; and the match count.
    std::string scan(const std::string &bytes, int *matches = nullptr)
    {
        reset_state();
        Capture log;
        log.attach();
        run_state.print_byte_offset = 1;
        run_state.tracksrch = run_state.tracktype1 = run_state.tracktype2 = 1;
        std::string path = dir / "in";
        write_file(path, bytes);
        stat_for_scan(path);
        tarvik(path.c_str());
        if (matches)
            *matches = run_state.trackdatacount;
        return replace_path(log.text(), path + "\t", "");
    }
};

struct TrackCase {
    std::string bytes, line;
};

TEST_F(Track, ShapesOfTrackOneAndTwo)
{
    const TrackCase cases[] = {
        {"%B" + visa + "^DOE/J", "VISA\t" + visa + "\t2\tTRACK_1\n"},
        {"%B" + visa + "^doe", "VISA\t" + visa + "\t2\n"},
        {"%B" + visa + "^ X", "VISA\t" + visa + "\t2\n"},
        {"%B" + visa + "^1", "VISA\t" + visa + "\t2\n"},
        {"%A" + visa + "^DOE", "VISA\t" + visa + "\t2\n"},
        {"B-" + visa + "^DOE", "VISA\t" + visa + "\t2\n"},        // separator between B and number
        {"B4000-0566-5566-5556^DOE", "VISA\t" + visa + "\t4\n"},  // separators inside
        {";" + visa + "=2612", "VISA\t" + visa + "\t1\tTRACK_2\n"},
        {";" + visa + "D2612", "VISA\t" + visa + "\t1\tTRACK_2\n"},
        {";" + visa + "=2", "VISA\t" + visa + "\t1\n"},
        {";" + visa + "=2X", "VISA\t" + visa + "\t1\n"},
        // At a slide, track 2 looks after the run's current digit: digits 2
        // to 16 of this 17-digit run form the AMEX, and '=' follows digit 17.
        {"9" + amex + "5=12", "AMEX\t" + amex + "\t2\tTRACK_2\n"},
        {"B9" + amex + "5^AB", "AMEX\t" + amex + "\t3\n"},
    };
    for (const TrackCase &c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(scan(c.bytes), c.line);
    }
}

TEST_F(Track, BothTestsCountAtMostOnce)
{
    int matches = 0;
    EXPECT_EQ(scan("B" + visa + "^DOE " + visa + "=12 " + visa, &matches),
              "VISA\t" + visa + "\t1\tTRACK_1\nVISA\t" + visa + "\t22\tTRACK_2\nVISA\t" + visa + "\t42\n");
    EXPECT_EQ(matches, 2);
}

// Fixtures that put the number's context at exact distances from the
// 4095-byte chunk boundaries (and from the 131040-byte read blocks).
TEST_F(Track, ContextEndsAtTheChunk)
{
    for (long b : {4095L, 8190L, 131040L, 262080L}) {
        SCOPED_TRACE(b);
        // The number's last digit at file position last.
        auto expect = [&](long last, const std::string &before, const std::string &after, const std::string &mark) {
            std::string bytes((size_t)(last - 15 - (long)before.size()), ' ');
            EXPECT_EQ(scan(bytes + before + visa + after), "VISA\t" + visa + "\t" + std::to_string(last - 15) + mark + "\n")
                << "last digit at " << last << ", " << before << " " << after;
        };
        expect(b - 1, ";", "=12", "");                 // the '=' opens the next chunk
        expect(b - 2, "B", "^DOE", "");                // so does the letter after '^'
        expect(b - 3, "B", "^DOE", "\tTRACK_1");
        expect(b - 3, ";", "=12", "");                 // the second digit is past the chunk
        expect(b - 4, ";", "=12", "\tTRACK_2");
        expect(b + 15, "B", "^DOE", "");               // the 'B' ends the previous chunk
        expect(b + 16, "B", "^DOE", "\tTRACK_1");
    }
}

struct StatusLine : ThreadModes {};
THREAD_MODES(StatusLine);

// The status line of a real run, with -o and -s. The count reaches a
// megabyte with the last byte of a file of 1 MiB - 1 bytes, not before.
TEST_P(StatusLine, RedrawsThroughAFile)
{
    for (const auto &[size, last] : {std::pair<size_t, const char *>{1048574, "0"}, {1048575, "1"}}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        TempDir dir;
        std::string f = dir / "big\x1b\xe2\x80\xae.bin";
        write_file(f, std::string(size, 'x'));
        RunResult r = run_tarvik({"-o", dir / "log", "-s", "-c", f});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        std::string out = mask_clock(r.out);
        std::string head = banner_text(), tail = summary_text(1, 0);
        ASSERT_EQ(out.substr(0, head.size()), head);
        ASSERT_GE(out.size(), head.size() + tail.size());
        ASSERT_EQ(out.substr(out.size() - tail.size()), tail);
        std::string status = out.substr(head.size(), out.size() - head.size() - tail.size());

        // Each redraw blanks the previous line (its carriage return
        // counted), then draws the time, the escaped base name and the
        // megabytes.
        static const std::regex redraw(
            "( +)\r(\\[[0-9]{2}:[0-9]{2}:[0-9]{2} File: big\\\\x1b\\\\xe2\\\\x80\\\\xae\\.bin - Processed: ([01])MB\\]\r)");
        size_t previous = 0;
        std::string last_mb;
        int redraws = 0;
        for (std::sregex_iterator it(status.begin(), status.end(), redraw), end; it != end; ++it, redraws++) {
            EXPECT_EQ((*it)[1].length(), redraws == 0 ? 1 : (long)previous);
            previous = (size_t)(*it)[2].length();
            last_mb = (*it)[3];
        }
        std::string rebuilt = std::regex_replace(status, redraw, "");
        EXPECT_EQ(rebuilt, "");
        EXPECT_GE(redraws, *last == '1' ? 2 : 1);
        EXPECT_EQ(last_mb, last);
        EXPECT_EQ(read_file(dir / "log"), "");
    }
}

}  // namespace
