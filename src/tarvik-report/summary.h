// The plain-text summary on standard output.
#ifndef TARVIK_REPORT_SUMMARY_H
#define TARVIK_REPORT_SUMMARY_H

#include <stddef.h>

#include <string>

#include "tarvik-report/tally.h"

// Rows in the summary's lists of directories and of files.
enum { SUMMARY_TOP = 20 };

// What is wrong with a host's logs ("" when nothing): a host whose log is
// missing failed or could not be reached.
const char *host_status(const host_t &h, char *buf, size_t cap);

// The summary of the tally, as text to print.
std::string summary_text();

#endif
