// The file scanner: gathers digit runs and offers every candidate of 13 to
// 16 digits to luhn_check.
#ifndef TARVIK_SCANNER_H
#define TARVIK_SCANNER_H

#include <sys/types.h>

#include "detect/scan_state.h"

struct report_t;

// Scans one file with the run's own scan record, whose facts are those
// of the file's stat (get_file_stat). 0 when it opened, -1 when it could
// not be opened.
int tarvik(const char *path);

// The run's own scan record: that of every scan without threads.
scan_state_t &run_scan();

// The same with a record of the caller's, so that scans may run at once.
int scan_file(scan_state_t &s, const char *path);

// Opens a file to scan: the descriptor, or -1 after the message saying why
// it could not be opened, or that it is no longer the regular file of the
// identity in facts (told through r); its size goes into facts.
int open_file(report_t &r, const char *path, file_facts &facts);

// The same for the file of s's facts, and its scan begins: it is counted.
int open_scan_file(scan_state_t &s, const char *path);

// Scans the file open as fd from where it stands, as scan_file does, and
// closes it.
int scan_open_file(scan_state_t &s, const char *path, int fd);

// The scan of bytes that come from elsewhere, as one file named path
// (counted, its hit count from 0): a member of an archive. The status line
// shows it as shown. Blocks come in order, each BLOCK_SIZE bytes but the
// last, with OVER_READ readable bytes after them that hold something
// written; scan_stream_block returns 1 once the scan is over (-l, or a
// stop).
// scan_stream_end ends the scan when it was not over before.
void scan_stream_begin(scan_state_t &s, const char *path, const char *shown);
int scan_stream_block(scan_state_t &s, const uint8_t *bytes, int n);
void scan_stream_end(scan_state_t &s);

// The scan reads as the run's options say (the table of rules,
// --as-written) from the start of a file, with nothing before it.
void begin_reading(scan_state_t &s);

// Counts a file as searched through the scan's report, whose status line
// shows shown, or path's last part when shown is null.
void count_scan(scan_state_t &s, const char *path, const char *shown);

// Clears the digit window.
void initialize_buffer(scan_state_t &s);

#endif
