// Leaving files out by extension (-n).
#ifndef TARVIK_EXTENSION_H
#define TARVIK_EXTENSION_H

// 1 when the path's extension is in the -n list, so the walk passes it over.
int is_allowed_file_type(const char *path);

// The path's extension from its last '.' on, or "" when it has none.
// A '.' in a directory name never starts one.
const char *get_filename_ext(const char *path);

// Lowercases A to Z in place.
void stolower(char *text);

#endif
