// The CSV written with --csv: every host and every place a number was found.
#ifndef TARVIK_REPORT_CSV_H
#define TARVIK_REPORT_CSV_H

#include <string>

// Passes the CSV of the tally to put, a piece at a time, and returns what
// the last call returned: put returns 0 to go on.
int csv_text(int (*put)(void *, const std::string &), void *arg);

#endif
