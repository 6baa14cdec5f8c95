// The run driver: options, log, banner, dispatch, summary.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "detect/kernels.h"
#include "detect/scanner.h"
#include "discovery/archive.h"
#include "discovery/kernel_fs.h"
#include "discovery/walk.h"
#include "report/output.h"
#include "report/report.h"
#include "report/result.h"
#include "run/cli.h"
#include "base/run_state.h"
#include "run/summary.h"
#include "run/threads.h"

// A single file given as the start path. Its own log and the file that
// standard output writes to are left out by identity too, since scanning
// them while results are appended would feed on itself.
static void scan_single_file(walk_visitor_t &v, const char *path, const struct stat &st)
{
    if (is_own_output(*v.report, path, st, "main: "))
        return;
    v.file(v, path, st, 0);
}

// With one thread, each file is searched where the walk finds it, with the
// facts of the walk's last stat.
static void search_here(walk_visitor_t &v, const char *path, const struct stat &, int walked)
{
    scan_state_t &s = run_scan();
    s.file_hit_count = 0;
    // An archive gives its members' counts itself, and a scan cut short by
    // a stop gets no count line.
    if (search_file(path) == SEARCHED_MEMBERS || stop_signal)
        return;
    if (walked && run_state.print_file_hit_count && s.file_hit_count > 0)
        report_hit_count(*v.report, path, s.file_hit_count);
}

static void judge_here(walk_visitor_t &v, const char *path, const struct stat &st)
{
    judge_own_output(*v.report, path, st);
}

// TARVIK_KERNEL names the kernel that scans, for tests and measurements;
// one that this build lacks or this processor cannot run ends the run.
static void choose_kernel()
{
    const char *kind = getenv("TARVIK_KERNEL");
    if (!kind || !*kind)
        return;
    char names[256] = "";
    for (int k = 0; k < scan_kernel_count; k++) {
        const scan_kernel &kernel = scan_kernels[k];
        if (strcmp(kernel.name, kind) != 0) {
            snprintf(names + strlen(names), sizeof names - strlen(names), "%s%s", k ? ", " : "", kernel.name);
            continue;
        }
        char lacking[256];
        if (cpu_has(kernel.features, lacking, sizeof lacking) && scanner_select(kind) == 0)
            return;
        fprintf(stderr, "tarvik: TARVIK_KERNEL=%s: this processor lacks %s\n", kind, lacking);
        exit(-1);
    }
    fprintf(stderr, "tarvik: TARVIK_KERNEL=%s names no kernel; there are %s\n", kind, names);
    exit(-1);
}

// main's copy of the start path; a static, so it stays reachable to the end.
static char *start_path;
static size_t start_len;
static bool start_is_dir;
static struct stat start_st;

// The walk wants the directory's path to end in one '/'.
static void search_dir(walk_visitor_t &v)
{
    if (start_len == 0 || start_path[start_len - 1] != '/')
        start_path[start_len] = '/';
    proc_dir_list(v, start_path);
}

// The search of the start path, by whoever walks. A file of a kernel file
// system tells no size (/proc/cpuinfo): it is read to its end as asked.
static void search(walk_visitor_t &v)
{
    if (start_is_dir)
        search_dir(v);
    else if (S_ISREG(start_st.st_mode) && (start_st.st_size > 0 || kernel_fs_type(start_path, start_st)))
        scan_single_file(v, start_path, start_st);
    else if (S_ISDIR(start_st.st_mode))
        search_dir(v);
    else
        report_message(*v.report, "main: Unknown mode returned-> %x\n", (unsigned)start_st.st_mode);
}

// What decode_file can run, by kind.
static const decoder_t decoders[] = {
    {decode_archive, "archive", prepare_archive_decoder},
    {decode_documents, "document", prepare_archive_decoder},
};

int main(int argc, char **argv)
{
    set_decoders(decoders, (int)(sizeof decoders / sizeof decoders[0]));
    if (started_as_decoder(argc))
        return decoder_main();
    int start = parse_args(argc, argv);
    if (start == ARGS_VERSION) {
        printf("%s\n", TARVIK_BANNER);
        end_after_printing("main");
    }
    if (start == ARGS_HELP)
        usage(argv[0]);
    choose_kernel();

    out_init();
    if (open_logfile() < 0)
        exit(-1);

    // Room for the terminating NUL after one appended '/'.
    start_len = strlen(argv[start]);
    errno = 0;
    start_path = (char *)calloc(start_len + 2, 1);
    if (!start_path) {
        message("main: Can't allocate enough space; errno=%d\n", errno);
        exit(-1);
    }
    memcpy(start_path, argv[start], start_len);
    run_state.workers = thread_count();

    signal_proc();
    run_state.init_time = time(nullptr);
    clock_gettime(CLOCK_MONOTONIC, &run_state.init_mono);
    out_printf(streams.out, "\n%s\n", TARVIK_BANNER);
    out_printf(streams.out, "\nLocal start time: %s\n", ctime(&run_state.init_time));
    out_flush(streams.out);

    if (stop_signal)
        end_run();
    start_is_dir = check_dir(start_path);
    if (!start_is_dir && get_file_stat(direct_report, start_path, &start_st) == -1) {
        if (errno == ENOENT)
            message("File %s not found, can't stat\n", start_path);
        else
            message("Cannot stat file %s; errno=%d\n", start_path, errno);
        exit(-1);
    }
    if (run_state.workers > 1) {
        run_threads(run_state.workers, search);
    } else {
        walk_visitor_t here = {&direct_report, search_here,   none_listed, judge_here,
                               no_list_ahead,  none_pre_listed, no_leave_dir};
        search(here);
    }
    search_over();
    end_run();
}
