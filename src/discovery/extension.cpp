#include "discovery/extension.h"

#include <ctype.h>
#include <string.h>

#include "base/run_state.h"

void stolower(char *text)
{
    for (; *text; text++)
        *text = (char)tolower((unsigned char)*text);
}

const char *get_filename_ext(const char *path)
{
    const char *slash = strrchr(path, '/');
    const char *dot = strrchr(slash ? slash + 1 : path, '.');
    return dot ? dot : "";
}

// The list is lowercased already; the extension is lowered as it is read,
// so the caller's path is never written.
static int same_lowered(const char *item, const char *ext, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (item[i] != (char)tolower((unsigned char)ext[i]))
            return 0;
    return 1;
}

int is_allowed_file_type(const char *path)
{
    const char *list = run_state.exclude_extensions;
    if (!list)
        return 0;
    const char *ext = get_filename_ext(path);
    if (!*ext)
        return 0;

    size_t n = strlen(ext);

    // Items split as strtok splits at ",": empty items never arise.
    for (const char *item = list; *item;) {
        size_t len = strcspn(item, ",");
        if (len == n && same_lowered(item, ext, n))
            return 1;
        item += len;
        item += strspn(item, ",");
    }
    return 0;
}
