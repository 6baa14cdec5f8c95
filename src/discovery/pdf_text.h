// The text of a PDF's pages, with poppler.
#ifndef TARVIK_PDF_TEXT_H
#define TARVIK_PDF_TEXT_H

#include <stddef.h>

#include "discovery/extract.h"

// Whether the first len bytes of a file are those of a PDF: "%PDF-" within
// the first 1024 bytes, where readers look for it.
bool looks_like_pdf(const unsigned char *head, size_t len);

// The pages of the PDF held in data, in order, each a member "page N" (N
// from 1) holding the page's text as pdftotext lays it out (reading order,
// UTF-8, a form feed at its end), with every line feed an EXTRACT_BREAK, so
// that digits on one line never join those on the next (a table's cells
// are lines of their own). Offsets in it are those of the same page's text
// from `pdftotext -f N -l N`.
//
// An encrypted PDF that needs a password, or one that cannot be read at
// all, gives no page, one message and EXTRACT_FAILED; one that poppler
// finds damaged on the way gives every page it can read, then one message
// naming the first fault and EXTRACT_PARTIAL. poppler's own reports go
// nowhere else. data must hold the whole file: a PDF is read from its end.
int pdf_text(const char *data, size_t len, extract_fn emit, void *ctx);

#endif
