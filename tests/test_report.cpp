// The result line and the status line, built from a prepared run state.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "helpers.h"
#include "detect/brand.h"
#include "report/output.h"
#include "report/result.h"
#include "report/status.h"
#include "base/run_state.h"

namespace {

// Sets up a match ready to report: the log captured, a path, 16 digits and three file times.
// currfilename only points into path, so a test that assigns path must set the pointer again
// before it calls report_match.
struct Result : ::testing::Test {
    Capture log;
    std::string path = "/data/a.txt";
    void SetUp() override
    {
        reset_state();
        log.attach();
        test_scan().currfilename = path.c_str();
        const char *digits = "5200828282828210";
        // cardbuf takes digit values 0 to 9, not characters, hence the subtraction of '0'.
        for (int i = 0; i < 16; i++)
            test_scan().cardbuf[i] = digits[i] - '0';
        // The three times lie 100 seconds apart, so fields printed in the wrong order fail the
        // comparison.
        test_scan().facts.currfile_mtime = 1700000000;
        test_scan().facts.currfile_atime = 1700000100;
        test_scan().facts.currfile_ctime = 1700000200;
    }
    void TearDown() override { reset_state(); }
};

std::string ctime_text(time_t t)
{
    // ctime ends its text with a line feed, which is cut off here because the result line puts
    // tabs between its fields. The text is in local time, so no fixed string could stand in its
    // place.
    std::string s = ctime(&t);
    return s.substr(0, s.size() - 1);
}

TEST_F(Result, FieldsStandInTheirOrder)
{
    run_state.print_byte_offset = run_state.print_julian_time = run_state.print_epoch_time = 1;
    // The offset 5000000000 is past 32 bits, so a narrower type anywhere on the way to the log
    // would change the digits printed.
    report_match(test_scan(), "MASTERCARD", 16, 5000000000LL);
    EXPECT_EQ(log.text(), "/data/a.txt\tMASTERCARD\t5200828282828210\t5000000000\t" + ctime_text(1700000000) +
                              "\t" + ctime_text(1700000100) + "\t" + ctime_text(1700000200) +
                              "\t1700000000\t1700000100\t1700000200\n");
    EXPECT_EQ(run_state.total_count, 1);
    EXPECT_EQ(test_scan().file_hit_count, 1);
}

// Brand and number are dropped but the offset stays. Two matches in one file give two lines and
// count twice: lines are not merged by path.
TEST_F(Result, FileNameOnlyKeepsTheOptionalFields)
{
    run_state.print_filename_only = run_state.print_byte_offset = 1;
    report_match(test_scan(), "MASTERCARD", 16, 7);
    report_match(test_scan(), "MASTERCARD", 16, 9);
    EXPECT_EQ(log.text(), "/data/a.txt\t7\n/data/a.txt\t9\n");
    EXPECT_EQ(run_state.total_count, 2);
}

TEST_F(Result, TrackMarkOnlyWhenATestSucceeds)
{
    // Chunk: "B5200828282828210^X" with the last digit at index 16.
    const char *chunk = "B5200828282828210^X=12";
    // The bytes are copied without a terminator; chunk_len alone says where the chunk ends.
    memcpy(test_scan().tarvik_buf, chunk, strlen(chunk));
    test_scan().chunk_len = (int)strlen(chunk);
    test_scan().tarvik_index = 16;
    run_state.tracksrch = run_state.tracktype2 = 1;
    // With only the track 2 test on, the '^' after the number earns no mark and trackdatacount
    // stays 0. Once tracktype1 is on as well, the same chunk is marked TRACK_1 and counted.
    report_match(test_scan(), "MASTERCARD", 16, 1);
    run_state.tracktype1 = 1;
    report_match(test_scan(), "MASTERCARD", 16, 1);
    EXPECT_EQ(log.text(), "/data/a.txt\tMASTERCARD\t5200828282828210\n"
                          "/data/a.txt\tMASTERCARD\t5200828282828210\tTRACK_1\n");
    EXPECT_EQ(run_state.trackdatacount, 1);
}

// Path, brand and number share a first piece of at most 511 characters, and the offset is added
// after the cut. A path of 600 leaves room for nothing else; one of 505 leaves six, a tab and
// "MASTE".
TEST_F(Result, LongPathsFillTheFirstPiece)
{
    run_state.print_byte_offset = 1;
    path = std::string(600, 'p');
    test_scan().currfilename = path.c_str();
    report_match(test_scan(), "VISA", 16, 3);
    path = std::string(505, 'q');
    test_scan().currfilename = path.c_str();
    report_match(test_scan(), "MASTERCARD", 16, 4);
    EXPECT_EQ(log.text(), std::string(511, 'p') + "\t3\n" + std::string(505, 'q') + "\tMASTE\t4\n");
}

struct EscapeCase {
    const char *in, *out;
};

// Control bytes, backslashes and bidi controls come out as visible escapes, while other UTF-8,
// lone high bytes and incomplete sequences pass unchanged.
TEST(Escape, ControlBytesCannotSplitOrForgeLines)
{
    static const EscapeCase cases[] = {
        {"plain/name.txt", "plain/name.txt"},
        {"a\tb", "a\\tb"},
        {"a\nVISA\t4000056655665556", "a\\nVISA\\t4000056655665556"},
        {"cr\r", "cr\\r"},
        {"back\\slash", "back\\\\slash"},
        {"\x01\x1b[2J\x7f", "\\x01\\x1b[2J\\x7f"},
        {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff"},
        // Bidi controls, and their neighbours that are none.
        {"a\xe2\x80\xaetxt.exe", "a\\xe2\\x80\\xaetxt.exe"},
        {"\xe2\x80\xaa\xe2\x80\xa9\xe2\x80\xaf", "\\xe2\\x80\\xaa\xe2\x80\xa9\xe2\x80\xaf"},
        {"\xe2\x81\xa6\xe2\x81\xa9\xe2\x81\xa5\xe2\x81\xaa", "\\xe2\\x81\\xa6\\xe2\\x81\\xa9\xe2\x81\xa5\xe2\x81\xaa"},
        {"\xe2\x82\xac \xe2\x80", "\xe2\x82\xac \xe2\x80"},
        {"\xc2\x9f\xc2\xa0\xc2", "\\xc2\\x9f\xc2\xa0\xc2"},
    };
    for (const EscapeCase &c : cases) {
        char out[64];
        escape_path(c.in, out, sizeof out);
        EXPECT_STREQ(out, c.out);
    }
    // Cut where the full escape would be cut, even inside an escape.
    char small[4];
    // The size includes the terminator and the result is the length written, not the length
    // wanted: "a\tb" needs four characters, but a buffer of 4 takes three.
    EXPECT_EQ(escape_path("a\tb", small, sizeof small), 3u);
    EXPECT_STREQ(small, "a\\t");
    EXPECT_EQ(escape_path("\x01", small, sizeof small), 3u);
    EXPECT_STREQ(small, "\\x0");
    char bidi[11];
    EXPECT_EQ(escape_path("\xe2\x80\xae", bidi, sizeof bidi), 10u);
    EXPECT_STREQ(bidi, "\\xe2\\x80\\x");
}

// The limit applies after escaping: 300 tabs become 600 characters, and 511 of them are 255 whole
// escapes and a lone backslash.
TEST_F(Result, EscapedPathCountsAgainstTheLimit)
{
    path = std::string(300, '\t');
    test_scan().currfilename = path.c_str();
    report_match(test_scan(), "VISA", 16, 0);
    std::string want;
    for (int i = 0; i < 255; i++)
        want += "\\t";
    EXPECT_EQ(log.text(), want + "\\\n");
}

TEST(LogFile, CreatedForItsOwnerAndAppended)
{
    reset_state();
    TempDir dir;
    std::string log = dir / "log";
    // With no umask in the way, the mode found below is exactly what open_logfile asked for.
    mode_t old = umask(0);
    run_state.logfilename = log.c_str();
    ASSERT_EQ(open_logfile(), 0);
    out_text(streams.log, "first\n", 6);
    // Flushed before the descriptor is closed, so that text still held in the stream reaches the
    // file.
    out_flush(streams.log);
    close(streams.log.fd);
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A log that already exists keeps its mode and its contents when it is opened again.
    chmod(log.c_str(), 0644);
    ASSERT_EQ(open_logfile(), 0);
    out_text(streams.log, "second\n", 7);
    out_flush(streams.log);
    close(streams.log.fd);
    umask(old);
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(read_file(log), "first\nsecond\n");

    run_state.logfilename = "/nonexistent-dir/log";
    EXPECT_EQ(open_logfile(), -1);
    reset_state();
}

// The status line, with the clock under the test's control.
time_t fake_now;
// Has the signature of time, so that status_clock can point to either; the argument is ignored.
time_t fake_clock(time_t *) { return fake_now; }

// status_clock is global, so TearDown puts time back for the tests that follow. The captured text
// builds up over a test, which is why expectations are appended to want.
struct Status : ::testing::Test {
    StdoutCapture out;
    void SetUp() override
    {
        reset_state();
        status_clock = fake_clock;
        fake_now = 1700000000;
    }
    void TearDown() override
    {
        status_clock = time;
        reset_state();
    }
    // Builds the expected line from fake_now at the moment of the call, so the clock must be moved
    // before it is called.
    static std::string line(const std::string &name, int mb)
    {
        char buf[600];
        struct tm *tm = localtime(&fake_now);
        snprintf(buf, sizeof buf, "[%02i:%02i:%02i File: %s - Processed: %iMB]\r", tm->tm_hour, tm->tm_min,
                 tm->tm_sec, name.c_str(), mb);
        return buf;
    }
};

TEST_F(Status, RedrawsOncePerSecondAndAtEveryMegabyte)
{
    update_status("/data/dir/file.bin", 2);
    std::string first = line("file.bin", 0);
    std::string want = " \r" + first;
    EXPECT_EQ(out.text(), want);
    EXPECT_EQ(status_line.status_msglength, (int)first.size());

    // Same second: only a whole megabyte redraws.
    update_status("/data/dir/file.bin", 3);
    update_status("/data/dir/file.bin", 4096);
    EXPECT_EQ(out.text(), want);
    update_status("/data/dir/file.bin", 1048576);
    // The old line is blanked with as many spaces as its length, the carriage return included,
    // before the new one is drawn.
    want += std::string(first.size(), ' ') + "\r" + line("file.bin", 1);
    EXPECT_EQ(out.text(), want);
    update_status("/data/dir/file.bin", 2097152);
    want += std::string(first.size(), ' ') + "\r" + line("file.bin", 2);
    EXPECT_EQ(out.text(), want);

    // The clock moves on: the next look at it redraws.
    fake_now++;
    // Still 2MB, so only the clock can have caused this redraw.
    update_status("/data/dir/file.bin", 2097152 + 4096);
    want += std::string(first.size(), ' ') + "\r" + line("file.bin", 2);
    EXPECT_EQ(out.text(), want);

    // The clock steps back: nothing until it passes the last redraw again.
    fake_now -= 5;
    update_status("/data/dir/file.bin", 2097152 + 8192);
    EXPECT_EQ(out.text(), want);
    // The time of the last redraw is kept, not pulled back with the clock.
    EXPECT_EQ(status_line.status_lastupdate, fake_now + 5);
}

TEST_F(Status, NamesAreShownEscapedAndCut)
{
    update_status("plain", 2);
    EXPECT_EQ(out.text(), " \r" + line("plain", 0));

    // Moved on before each new name, since within the same second and megabyte nothing would be
    // drawn.
    fake_now++;
    std::string evil = "dir/\x1b]0;x\x07name";
    update_status(evil.c_str(), 2);
    EXPECT_NE(out.text().find(line("\\x1b]0;x\\x07name", 0)), std::string::npos);

    fake_now++;
    std::string huge = "d/" + std::string(600, 'n');
    update_status(huge.c_str(), 2);
    std::string all = out.text();
    // The search starts before the final carriage return, so it finds the one that ends the
    // blanks; what follows is the last line alone.
    std::string last = all.substr(all.rfind('\r', all.size() - 2) + 1);
    EXPECT_EQ(last.size(), 511u);
    EXPECT_EQ(status_line.status_msglength, 511);
    // The name gives way, not the end of the line: 16 characters before it and 19 after it leave
    // 476 of the 600.
    EXPECT_EQ(last.substr(last.size() - 19), " - Processed: 0MB]\r");
}

}  // namespace
