#include "discovery/kernel_fs.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <mutex>

namespace {

// The kernel file systems by statfs's f_type, with the names the mount
// table gives them.
const struct {
    uint32_t magic;
    const char *type;
} kernel_file_systems[] = {
    {0x00009fa0, "proc"},      {0x62656572, "sysfs"},       {0x00001cd1, "devpts"},
    {0x0027e0eb, "cgroup"},    {0x63677270, "cgroup2"},     {0x64626720, "debugfs"},
    {0x74726163, "tracefs"},   {0x73636673, "securityfs"},  {0xcafe4a11, "bpf"},
    {0x6165676c, "pstore"},    {0x62656570, "configfs"},    {0x65735543, "fusectl"},
    {0x19800202, "mqueue"},    {0x958458f6, "hugetlbfs"},   {0xde5e81e4, "efivarfs"},
    {0x42494e4d, "binfmt_misc"}, {0x00000187, "autofs"},    {0xf97cff8c, "selinuxfs"},
    {0x43415d53, "smackfs"},   {0x6e736673, "nsfs"},        {0x07655821, "resctrl"},
    {0x6c6f6f70, "binder"},    {0x67596969, "rpc_pipefs"},  {0x6e667364, "nfsd"},
    {0xabba1974, "xenfs"},
};

// devtmpfs gives statfs the f_type of tmpfs, which holds stored data.
const uint32_t TMPFS_MAGIC_NUMBER = 0x01021994;

// Whether the mount table names the file system of device dev devtmpfs.
bool is_devtmpfs(dev_t dev)
{
    FILE *f = fopen("/proc/self/mountinfo", "re");
    if (!f)
        return false;
    bool found = false;
    char *line = nullptr;
    size_t size = 0;
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [TAG...] - TYPE SOURCE OPTIONS,
    // with the blanks in names written \040.
    while (!found && getline(&line, &size, f) > 0) {
        unsigned major, minor;
        const char *type = strstr(line, " - ");
        found = sscanf(line, "%*u %*u %u:%u", &major, &minor) == 2 && makedev(major, minor) == dev && type &&
                strncmp(type + 3, "devtmpfs ", 9) == 0;
    }
    free(line);
    fclose(f);
    return found;
}

// The answers so far, by device: a walk crosses into the same few file
// systems again and again, through every link that leads to one.
enum { KNOWN = 256 };
struct known_fs {
    dev_t dev;
    const char *type;
};
std::mutex known_mu;
known_fs known[KNOWN];
int known_count, known_next;

}  // namespace

const char *kernel_fs_type(const char *path, const struct stat &st)
{
    {
        std::lock_guard<std::mutex> lk(known_mu);
        for (int i = 0; i < known_count; i++)
            if (known[i].dev == st.st_dev)
                return known[i].type;
    }
    // Asked through a descriptor that is checked to be what st describes,
    // so that a path swapped meanwhile never answers for st's device. An
    // O_PATH open mounts no automount point.
    int fd = open(path, O_PATH | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat now;
    struct statfs fs;
    bool same = fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino && fstatfs(fd, &fs) == 0;
    close(fd);
    if (!same)
        return nullptr;

    const char *type = nullptr;
    for (const auto &k : kernel_file_systems)
        if ((uint32_t)fs.f_type == k.magic)
            type = k.type;
    if ((uint32_t)fs.f_type == TMPFS_MAGIC_NUMBER && is_devtmpfs(st.st_dev))
        type = "devtmpfs";

    std::lock_guard<std::mutex> lk(known_mu);
    known[known_next] = {st.st_dev, type};
    known_next = (known_next + 1) % KNOWN;
    if (known_count < KNOWN)
        known_count++;
    return type;
}
