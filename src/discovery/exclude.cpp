#include "discovery/exclude.h"

#include <fnmatch.h>
#include <string.h>

#include "base/run_state.h"

int add_exclude(char *pattern)
{
    run_state_t &rs = run_state;
    if (rs.exclude_count == EXCLUDE_MAX)
        return 0;
    // The walk's paths are matched without a directory's trailing '/'.
    for (size_t n = strlen(pattern); n > 1 && pattern[n - 1] == '/'; n--)
        pattern[n - 1] = '\0';
    rs.exclude[rs.exclude_count++] = pattern;
    return 1;
}

int is_excluded(const char *path, size_t name_at)
{
    const run_state_t &rs = run_state;
    for (int i = 0; i < rs.exclude_count; i++) {
        const char *pattern = rs.exclude[i];
        // Without FNM_PATHNAME, so that a '*' matches across '/', as in find -path.
        if (fnmatch(pattern, strchr(pattern, '/') ? path : path + name_at, 0) == 0)
            return 1;
    }
    return 0;
}
