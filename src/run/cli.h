// Command line: the option table, the help and the start-path test.
#ifndef TARVIK_CLI_H
#define TARVIK_CLI_H

enum { ARGS_HELP = 0, ARGS_VERSION = -1 };

// Parses argv into run_state, in order, up to the start path. Returns the
// index of the start path; ARGS_HELP when the help is due (a bad option or
// value, no start path, --help); ARGS_VERSION for --version.
int parse_args(int argc, char **argv);

[[noreturn]] void usage(const char *progname);

// Ends a run that only printed to standard output: status 0, or -1 with a
// message from `who` when what it printed could not be written.
[[noreturn]] void end_after_printing(const char *who);

// 1 if path opens as a directory, else 0.
int check_dir(const char *path);

#endif
