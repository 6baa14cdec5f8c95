// The limit of what a file expands to, all its members at every depth
// together.
#include "discovery/unpack.h"

#include <stdio.h>
#include <string.h>

// The budget is spent: what is being read is cut, and told once it has
// ended (tell_cut); nothing more of the file is read.
static void cut(unpack *u)
{
    if (u->ended)
        return;
    u->ended = true;
    u->cut_due = true;
    level *lv = &u->levels[u->depth];
    u->cut_level = u->depth;
    u->cut_in_member = lv->in_member;
    u->cut_members = lv->members;
    size_t n = lv->in_member ? u->shown_len : lv->shown_len;
    memcpy(u->cut_path, u->shown, n);
    u->cut_path[n] = '\0';
}

void tell_cut(unpack *u)
{
    if (!u->cut_due)
        return;
    u->cut_due = false;
    level *lv = &u->levels[u->cut_level];
    char file[4 * PATH_CAPACITY + 1];
    snprintf(file, sizeof file, "%.*s", (int)u->levels[0].shown_len, u->shown);
    if (u->cut_in_member)
        note(u, 0, "tarvik: Cut archive member %.1200s after %lld bytes; %.1000s has expanded to %lld bytes, its limit; "
                "the rest of it is not searched\n", u->cut_path, lv->got, file, u->budget);
    else
        note(u, 0, "tarvik: Cut archive %.1200s after %lld members; %.1000s has expanded to %lld bytes, its limit; "
                "the rest of it is not searched\n", u->cut_path, u->cut_members, file, u->budget);
}

// How many of n more bytes the file may expand to; fewer when they reach
// past its limit, which cuts it there.
long long expand(unpack *u, long long n)
{
    long long room = u->budget - u->expanded;
    if (n <= room) {
        u->expanded += n;
        return n;
    }
    u->expanded = u->budget;
    cut(u);
    return room;
}
