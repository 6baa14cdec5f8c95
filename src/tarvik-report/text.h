// Texts that came from scanned machines, made safe to show.
#ifndef TARVIK_REPORT_TEXT_H
#define TARVIK_REPORT_TEXT_H

#include <stddef.h>

#include <string>

enum show_mode { SHOW_TERMINAL, SHOW_HTML };

// What may have stood past the end of a text: nothing; more that was cut
// off; or more text (the names in a directory) that may go on with its last
// run of digits.
enum text_end { END_WHOLE, END_CUT, END_CONTINUED };

// A run of this many digits or more is masked: all but its first MASK_HEAD
// and last MASK_TAIL digits become '*'. A run that reaches the end of a
// text that was cut may have lost its tail, so from CUT_RUN digits on it
// is masked whole; one that may go on past the end keeps only its first
// MASK_HEAD digits.
enum { MASK_RUN = 13, MASK_HEAD = 6, MASK_TAIL = 4, CUT_RUN = 7 };

// Appends s[0..n) to out so that it can neither show a card number nor
// drive a terminal nor, in SHOW_HTML, leave the element text or the quoted
// attribute it stands in.
//
// Digits are the ASCII ones and every Unicode character with a digit value
// (full-width, Arabic-Indic, superscript, ...). A run of digits goes on
// across anything but a letter: punctuation, spaces, escapes as tarvik
// writes them (\n, \t, \\, \x00, ...), control bytes, symbols and marks,
// any number of them. Runs are masked as above, end telling what may
// follow s.
//
// Control bytes, bytes that are not UTF-8, C1 controls and the
// bidirectional controls are written \xNN, byte by byte; in SHOW_HTML
// & < > " ' become character references.
void show(std::string &out, const char *s, size_t n, show_mode mode, text_end end = END_WHOLE);
void show(std::string &out, const std::string &s, show_mode mode, text_end end = END_WHOLE);

// The same for the bytes s[from..to) alone, masked as they are within the
// whole of s: a part never shows more digits than the whole would.
void show_part(std::string &out, const char *s, size_t n, size_t from, size_t to, show_mode mode,
               text_end end = END_WHOLE);

// Whether s[0..n) begins a run of digits: nothing but what joins digits
// before its first digit.
bool starts_run(const char *s, size_t n);

// Columns the text takes on a terminal as show() writes it, counting one
// per character.
size_t shown_width(const std::string &shown);

// A count, with a comma between each three digits (1,234,567) or without;
// one of MASK_RUN digits or more is masked as a number would be.
std::string count_text(unsigned long long v, bool commas);
std::string with_commas(unsigned long long v);

#endif
