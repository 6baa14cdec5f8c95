// The file scanner: gathers digit runs and offers every candidate of 13 to
// 16 digits to luhn_check.
#ifndef TARVIK_SCANNER_H
#define TARVIK_SCANNER_H

#include "detect/scan_state.h"

// Scans one file with the run's own scan record. 0 when it opened, -1
// when it could not be opened.
int tarvik(const char *path);

// The same with a record of the caller's, so that scans may run at once.
int scan_file(scan_state_t &s, const char *path);

// Opens a file to scan and counts it: the descriptor, or -1 after the
// message saying why it could not be opened. The scan takes the file's
// facts (name, times, hit count so far) from the run's record.
int open_scan_file(scan_state_t &s, const char *path);

// Closes the file and gives its hit count back to the run's record.
void close_scan_file(scan_state_t &s, int fd);

// Clears the digit window.
void initialize_buffer(scan_state_t &s);

#endif
