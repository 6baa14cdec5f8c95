// The file scanner: gathers digit runs and offers every candidate of 13 to
// 16 digits to luhn_check.
#ifndef TARVIK_SCANNER_H
#define TARVIK_SCANNER_H

// Scans one file. 0 when it opened, -1 when it could not be opened.
int tarvik(const char *path);

// Chooses how blocks are classified: "best" (the default: AVX2 where the
// processor has it), "avx2", "sse2" or "portable". -1 when not available.
int scanner_select(const char *kind);

// Opens a file to scan and counts it: the descriptor, or -1 after the
// message saying why it could not be opened.
int open_scan_file(const char *path);

// Clears the digit window.
void initialize_buffer();

#endif
