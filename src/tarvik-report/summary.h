// The plain-text summary on standard output.
#ifndef TARVIK_REPORT_SUMMARY_H
#define TARVIK_REPORT_SUMMARY_H

#include <string>

#include "tarvik-report/tally.h"

// Rows in the summary's lists of directories and of files.
enum { SUMMARY_TOP = 20 };

// Hosts that failed (a log missing), and that are incomplete.
int hosts_failed();
int hosts_incomplete();

// Whether what tarvik told of a host's runs was read: its summary or its
// messages.
bool host_coverage_known(const host_t &h);

// The summary of the tally, as text to print; csv names the file that
// lists every location, or is null.
std::string summary_text(const char *csv);

#endif
