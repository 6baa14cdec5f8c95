// Texts that came from scanned machines, made safe to show.
#ifndef TARVIK_REPORT_TEXT_H
#define TARVIK_REPORT_TEXT_H

#include <stddef.h>

#include <string>

enum show_mode { SHOW_TERMINAL, SHOW_HTML };

// Appends s[0..n) to out so that it can neither drive a terminal nor, in
// SHOW_HTML, leave the element text or the quoted attribute it stands in:
// every run of 13 or more digits (hyphens between them are passed over)
// keeps only its first six and last four digits, the others become '*';
// control bytes, bytes that are not UTF-8, C1 controls and the bidirectional
// overrides are written \xNN, byte by byte; in SHOW_HTML & < > " ' become
// character references.
void show(std::string &out, const char *s, size_t n, show_mode mode);
void show(std::string &out, const std::string &s, show_mode mode);

// Columns the text takes on a terminal as show() writes it, counting one
// per character.
size_t shown_width(const std::string &shown);

#endif
