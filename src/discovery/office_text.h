// The text of an Office Open XML or OpenDocument part, with expat.
#ifndef TARVIK_OFFICE_TEXT_H
#define TARVIK_OFFICE_TEXT_H

#include "discovery/extract.h"

// Whether the member of a zip named name is a part of a document that
// holds its text: docx's body, headers, footers, footnotes, endnotes and
// comments; xlsx's shared strings, sheets (inline strings and values),
// comments and drawings; pptx's slides, notes and comments; the
// OpenDocument formats' content.xml and styles.xml (headers and footers).
// The caller knows the zip for a document: it holds [Content_Types].xml,
// or a "mimetype" of an OpenDocument type.
bool office_text_part(const char *name);

// The text of the XML part that read hands out, as EXTRACT_DATA events of
// the input itself (no member): the markup taken away, the runs of one
// paragraph, cell or shared string joined as they are, and an
// EXTRACT_BREAK after each paragraph, cell and row, so that the digits of
// two never join. A tab in the text is a tab, a line break within a
// paragraph a line feed, a non-breaking hyphen a hyphen, a run of spaces
// (text:s) one space. Text deleted with changes tracked follows its
// paragraph, as a paragraph of its own. What the user does not see is
// left out: field codes, formulas, phonetic guides, the fallback copy of a
// drawing, a note's author and date.
//
// A part whose root element belongs to no Office vocabulary is handed out
// as it is, without a message. A part that is not well-formed XML gives
// its text up to the fault, one message with the line and column, then
// the rest of its bytes as they are: EXTRACT_PARTIAL, or EXTRACT_FAILED
// when the fault comes before the root element. So does a part that
// would cost expat memory or time out of all proportion: elements nested
// more than 4096 deep, a token (a tag, an attribute, a comment) longer than
// 1 MiB, or entities that expand the input more than tenfold once they pass
// 1 MiB (expat's protection against "billion laughs").
int office_text(extract_read_fn read, void *rctx, extract_fn emit, void *ctx);

#endif
