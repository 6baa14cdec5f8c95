// The report page written with -o.
#ifndef TARVIK_REPORT_HTML_H
#define TARVIK_REPORT_HTML_H

#include <string>

// Rows in the page's tables of directories and of files.
enum { HTML_TOP = 1000 };

// One self-contained page of the tally: nothing is fetched, and only the
// style and script carrying nonce run. made is the time of the report;
// csv names the file that lists every location, or is null.
std::string html_page(const char *nonce, const char *made, const char *csv);

#endif
