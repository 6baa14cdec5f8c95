// Shared test fixtures: run state reset, temporary trees, captured
// streams, and running the built binary as a user would.
#ifndef TARVIK_TEST_HELPERS_H
#define TARVIK_TEST_HELPERS_H

#include <stdio.h>

#include <string>
#include <vector>

// Every field back to zero, as at process start.
void reset_state();

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);

// A fresh directory that anybody may enter, removed with its contents.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// A stream that stands in for the log file; text() is what was written.
struct Capture {
    FILE *f;
    Capture();
    ~Capture();
    std::string text();
};

// Standard output of this process redirected to a file for a while.
struct StdoutCapture {
    int saved;
    FILE *f;
    StdoutCapture();
    ~StdoutCapture();
    std::string text();
};

struct RunOptions {
    bool as_nobody = false;      // drop root's privileges, so permissions bite
    std::string cwd;             // run there
    std::string stdout_path;     // send standard output there instead of capturing it
    int signal = 0;              // send this signal...
    std::string once_open;       // ...once the child has this file open
    double timeout = 120;        // seconds before the child is killed
};

struct RunResult {
    int status;                  // exit status, or 128 + signal
    std::string out, err;
};

RunResult run_tarvik(const std::vector<std::string> &args, const RunOptions &opt = RunOptions());

// The clock texts of the banner and the summary, replaced by "<time>".
std::string mask_clock(const std::string &out);

// The same, and the search time read as 0 seconds, for runs that take long.
std::string mask_clock_and_seconds(const std::string &out);

// What a run prints on standard output around its results.
std::string banner_text();
std::string summary_text(long files, long matches, int track = -1);

#endif
