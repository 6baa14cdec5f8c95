// Option parsing, the extension test and the --exclude patterns over
// arbitrary argument lists: NUL bytes split the input into arguments.
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "discovery/exclude.h"
#include "discovery/extension.h"
#include "report/output.h"
#include "run/cli.h"
#include "base/run_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> args = {"tarvik"};
    std::string cur;
    for (size_t i = 0; i < size && args.size() < 64; i++) {
        if (data[i] == 0) {
            args.push_back(cur);
            cur.clear();
        } else {
            cur += (char)data[i];
        }
    }
    args.push_back(cur);
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    static const run_state_t zero{};
    run_state = zero;
    static const streams_t none{};
    streams = none;
    opterr = 0;
    int start = parse_args((int)args.size(), argv.data());
    const run_state_t &rs = run_state;
    // What holds once parsing is over, whatever the arguments; a refusal
    // ends the process with the help or the version instead.
    if (start > 0) {
        if (rs.newstatus && !rs.logfilename)
            __builtin_trap();
        if (rs.print_file_hit_count && (!rs.logfilename || rs.newstatus))
            __builtin_trap();
        if (rs.tracksrch != (rs.tracktype1 | rs.tracktype2) || rs.limit_file_results < 0)
            __builtin_trap();
        for (int i = start; i < (int)args.size(); i++) {
            is_allowed_file_type(argv[i]);
            const char *slash = strrchr(argv[i], '/');
            is_excluded(argv[i], slash ? (size_t)(slash + 1 - argv[i]) : 0);
        }
        for (int i = 0; i < rs.exclude_count; i++) {
            size_t n = strlen(rs.exclude[i]);
            if (n > 1 && rs.exclude[i][n - 1] == '/')
                __builtin_trap();
        }
        if (rs.exclude_extensions)
            for (const char *p = rs.exclude_extensions; *p; p++)
                if (*p >= 'A' && *p <= 'Z')
                    __builtin_trap();
    }
    return 0;
}
