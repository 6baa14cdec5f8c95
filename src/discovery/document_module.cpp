// The table of tarvik-documents.so.
#include "discovery/document_module.h"

#include "discovery/mail_parts.h"
#include "discovery/office_text.h"
#include "discovery/pdf_text.h"

// Filled by position, so the order must follow document_api; extern "C" keeps the name as
// DOCUMENT_API spells it.
extern "C" __attribute__((visibility("default"))) const document_api tarvik_document_api = {
    pdf_text,
    office_text,
    mail_parts,
};
