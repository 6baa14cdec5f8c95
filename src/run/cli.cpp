/*
 * Turns the command line into settings in run_state, and holds the help text and the test of the
 * start path. parse_args reads the options in order, settles those that depend on each other once
 * all are read, and returns the start path's index. usage and end_after_printing end the process,
 * so a caller must not expect them back.
 */
#include "run/cli.h"

#include <dirent.h>
#include <errno.h>
#include <getopt.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "detect/card_rules.h"
#include "discovery/exclude.h"
#include "discovery/extension.h"
#include "base/run_state.h"

// atoi's reading of a number, clamped instead of overflowing.
static int to_int(const char *text)
{
    // Text without digits reads as 0, which both -l and -t refuse; what follows the digits is
    // ignored, so "12x" is 12.
    long v = strtol(text, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return (int)v;
}

// The long options; their values lie above every byte, so that none can be
// taken for a short option.
enum { OPT_HELP = 256, OPT_VERSION, OPT_DECOMPRESS, OPT_MASK, OPT_ONE_FILE_SYSTEM, OPT_EXCLUDE, OPT_AS_WRITTEN, OPT_ISSUERS, OPT_DOCUMENTS };
// getopt_long finds the end of the table by the row of zeros, so new options go above it. An
// argument may be required here and still be refused in parse_args.
static const struct option long_options[] = {
    {"help", no_argument, nullptr, OPT_HELP},
    {"version", no_argument, nullptr, OPT_VERSION},
    {"decompress", no_argument, nullptr, OPT_DECOMPRESS},
    {"mask", no_argument, nullptr, OPT_MASK},
    {"one-file-system", no_argument, nullptr, OPT_ONE_FILE_SYSTEM},
    {"exclude", required_argument, nullptr, OPT_EXCLUDE},
    {"as-written", no_argument, nullptr, OPT_AS_WRITTEN},
    {"issuers", required_argument, nullptr, OPT_ISSUERS},
    {"documents", no_argument, nullptr, OPT_DOCUMENTS},
    {nullptr, 0, nullptr, 0},
};

// The table that --issuers= names, or -1.
static int issuers_named(const char *name)
{
    // The match is exact, case included, and the index found is what run_state keeps.
    for (int k = 0; k < ISSUER_TABLES; k++)
        if (strcmp(name, issuer_tables[k].name) == 0)
            return k;
    return -1;
}

int parse_args(int argc, char **argv)
{
    // 0 is ARGS_HELP and can't be mistaken for a start path, since argv[0] is the program's name.
    if (argc <= 1)
        return 0;

    run_state_t &rs = run_state;
    optind = 0;  // full reset, so the parser can run more than once
    int c;
    // '+': stop at the first non-option, as POSIX getopt does.
    while ((c = getopt_long(argc, argv, "+befjt:To:cl:n:s", long_options, nullptr)) != -1) {
        switch (c) {
        case OPT_HELP: return ARGS_HELP;
        case OPT_VERSION: return ARGS_VERSION;
        case OPT_DECOMPRESS: rs.decompress = 1; break;
        // Documents turn decompression on as well, so --documents works without --decompress
        // beside it.
        case OPT_DOCUMENTS: rs.documents = rs.decompress = 1; break;
        case OPT_MASK: rs.mask = 1; break;
        case OPT_ONE_FILE_SYSTEM: rs.one_file_system = 1; break;
        case OPT_EXCLUDE:
            if (!add_exclude(optarg))
                return 0;
            break;
        case OPT_AS_WRITTEN: rs.as_written = 1; break;
        case OPT_ISSUERS:
            rs.issuers = issuers_named(optarg);
            if (rs.issuers < 0)
                return 0;
            break;
        case 'b': rs.print_byte_offset = 1; break;
        case 'c': rs.print_file_hit_count = 1; break;
        case 'e': rs.print_epoch_time = 1; break;
        case 'f': rs.print_filename_only = 1; break;
        case 'j': rs.print_julian_time = 1; break;
        case 's': rs.newstatus = 1; break;
        // The pointer into argv is kept, not a copy, so argv must stay unchanged while the log's
        // name is in use.
        case 'o': rs.logfilename = optarg; break;
        case 'n':
            stolower(optarg);
            rs.exclude_extensions = optarg;
            break;
        case 'l':
            rs.limit_file_results = to_int(optarg);
            if (rs.limit_file_results <= 0)
                return 0;
            break;
        case 't': {
            // Repeated -t options add up: -t 1 -t 2 leaves the same three settings as -T.
            rs.tracksrch = 1;
            int t = to_int(optarg);
            if (t == 1)
                rs.tracktype1 = 1;
            else if (t == 2)
                rs.tracktype2 = 1;
            else
                return 0;
            break;
        }
        case 'T':
            rs.tracksrch = rs.tracktype1 = rs.tracktype2 = 1;
            break;
        default:
            // getopt_long returns '?' for an unknown option or a missing argument, after its own
            // message on standard error; the help follows.
            return 0;
        }
    }

    // Done after the loop, so that -s before -o works as well as after it. Without a log both -s
    // and -c are dropped; with one, -s wins over -c.
    if (!rs.logfilename) {
        rs.newstatus = 0;
        rs.print_file_hit_count = 0;
    }
    if (rs.newstatus)
        rs.print_file_hit_count = 0;

    // optind now stands at the first argument that is no option; when it equals argc there is no
    // start path. Arguments beyond the start path are not looked at.
    if (optind >= argc)
        return 0;
    return optind;
}

void usage(const char *progname)
{
    printf("%s\n", TARVIK_BANNER);
    printf("Usage: %s <options> <start path>\n", progname);
    static const char *const lines[] = {
        "  where <options> are:",
        "    -b\t\t   Add the byte offset into the file of the number",
        "    -e\t\t   Include the Modify Access and Create times in terms \n\t\t   of seconds since the epoch",
        "    -f\t\t   Only print the filename w/ potential PAN data",
        "    -j\t\t   Include the Modify Access and Create times in terms \n\t\t   of normal date/time",
        "    -o <filename>  Output the data to the file <filename> vs. standard out",
        "    -t <1 or 2>\t   Check if the pattern follows either a Track 1 \n\t\t   or 2 format",
        "    -T\t\t   Check for both Track 1 and Track 2 patterns",
        "    -c\t\t   Show a count of hits per file (only when using -o)",
        "    -s\t\t   Show live status information (only when using -o)",
        "    -l N\t   Limits the number of results from a single file before going\n\t\t   on to the next file.",
        "    -n <list>      File extensions to exclude (i.e .dll,.exe)",
        "    -h\t\t   Usage information\n",
    };
    for (const char *line : lines)
        printf("%s\n", line);
    printf("See tarvik(1) for more information.\n\n");
    end_after_printing("usage");
}

// The help and the version are all that such a run does, so a failure to
// write them is its status.
void end_after_printing(const char *who)
{
    // Standard output is buffered, so a full disk may show only at the flush; ferror also catches
    // a write that failed earlier. Exiting with 0 before this test could hide lost output.
    if (fflush(stdout) == 0 && !ferror(stdout))
        exit(0);
    fprintf(stderr, "%s: Unable to write to standard output; errno=%d\n", who, errno);
    exit(-1);
}

int check_dir(const char *path)
{
    // opendir follows symbolic links, so a link to a directory counts as one. A 0 does not prove
    // that path is something else: a directory without read permission gives 0 too, which is why
    // main goes on to the file's mode.
    DIR *d = opendir(path);
    if (!d)
        return 0;
    closedir(d);
    return 1;
}
