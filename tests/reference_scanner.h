#ifndef TARVIK_REFERENCE_SCANNER_H
#define TARVIK_REFERENCE_SCANNER_H

// Same contract as tarvik(), done the slow and obvious way.
int reference_tarvik(const char *path);

#endif
