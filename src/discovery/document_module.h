// The extractors as the decoder process loads them: a module of their own
// (tarvik-documents.so), so that tarvik's own process never maps poppler,
// expat or GMime, nor pays for them on a run without --documents.
#ifndef TARVIK_DOCUMENT_MODULE_H
#define TARVIK_DOCUMENT_MODULE_H

#include "discovery/extract.h"

struct document_api {
    int (*pdf_text)(const char *data, size_t len, extract_fn emit, void *ctx);
    int (*office_text)(extract_read_fn read, void *rctx, extract_fn emit, void *ctx);
    int (*mail_parts)(int kind, int levels, extract_read_fn read, void *rctx, extract_fn emit, void *ctx);
};

// The module's file, beside the program (a build tree) or in
// DOCUMENT_MODULE_DIR from it (an installed one: the build says where),
// and the table it exports.
#define DOCUMENT_MODULE "tarvik-documents.so"
#ifndef DOCUMENT_MODULE_DIR
#define DOCUMENT_MODULE_DIR "../libexec/tarvik"
#endif
#define DOCUMENT_API "tarvik_document_api"

#endif
