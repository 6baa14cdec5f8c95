// Command line: the option table, the help and the start-path test.
#ifndef TARVIK_CLI_H
#define TARVIK_CLI_H

// Parses argv into run_state. Returns the index of the start path, or 0
// when the help is due (bad option or value, no start path).
int parse_args(int argc, char **argv);

[[noreturn]] void usage(const char *progname);

// 1 if path opens as a directory, else 0.
int check_dir(const char *path);

#endif
