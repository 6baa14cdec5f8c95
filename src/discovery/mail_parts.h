// Mail messages and their MIME parts, with GMime.
#ifndef TARVIK_MAIL_PARTS_H
#define TARVIK_MAIL_PARTS_H

#include <stddef.h>

#include "discovery/extract.h"

enum mail_kind { MAIL_NONE, MAIL_MESSAGE, MAIL_MBOX };

// What the first len bytes of a file say it is. Mail is a header block at
// the start, or after a first line beginning "From " (an mbox): lines of
// "Name: value" (a name of printable ASCII without a colon or a space) or
// their continuations (a line beginning with a space or a tab), without a
// NUL, ending in an empty line within those bytes, with a From field and
// at least one of Date, Subject, To and Message-ID (any case). Anything
// else is MAIL_NONE: a log whose lines begin with a date, a time or a
// word and a space never is mail.
int mail_kind(const unsigned char *head, size_t len);

// Whether the first len bytes of a file may begin mail, as its first line
// tells: a "From " line or a header field's name and a colon. Only then
// can mail_kind, given the header block, find mail.
bool may_begin_mail(const unsigned char *head, size_t len);

// The messages of the mail that read hands out: one for MAIL_MESSAGE,
// each that begins with a "From " line for MAIL_MBOX. Each is a member
// named by its number in the file, from 1 ("3"), holding its header
// block: each field as "Name: value" with the value unfolded and its
// encoded words decoded, and an EXTRACT_BREAK at the end of each line.
// Inside it, each part that is no multipart is a member named by its
// file name, or else by its number as IMAP numbers parts ("1" for the
// body of a message of one part, "2.1" for the first part of the second),
// holding its content decoded from base64, quoted-printable or uuencode,
// and as it is in any other transfer encoding. An attached message
// (message/rfc822) is a member named the same way, holding its own header
// block and parts, while levels allows: levels counts messages inside one
// another, the file's own the first, and one past them is a member holding
// the message as it is written. The text before a multipart's first part
// and after its last is a member "preamble" or "epilogue" (after the
// multipart's number when it is not the body, "2 preamble") when it holds a
// digit: a multipart whose boundary is missing or wrong is all preamble.
//
// A message that GMime finds truncated or malformed gives what could be
// read of it, then one message about it; so does a part whose base64 holds
// bytes outside the alphabet (GMime passes over them): EXTRACT_PARTIAL.
// Memory is that of the largest message, which is held whole while its
// parts are handed out.
int mail_parts(int kind, int levels, extract_read_fn read, void *rctx, extract_fn emit, void *ctx);

#endif
